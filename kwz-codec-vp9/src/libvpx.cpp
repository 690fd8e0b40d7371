/*
 * Adapts the libvpx C interface to the Library interface. A context is initialised once, each
 * decode restarts the picture iterator, and next_picture then steps through what that decode
 * produced, handing out pointers into libvpx memory without copying.
 */
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "kwz-codec-vp9/src/library.h"

namespace kwz::vp9 {
namespace {

// Reads the message from the context, so it must run before another call on it replaces the text.
// The detail can be null or empty and is then left out.
LibraryError error_of(vpx_codec_ctx_t& ctx, vpx_codec_err_t err) {
    std::string text = vpx_codec_error(&ctx);
    if (const char* detail = vpx_codec_error_detail(&ctx); detail && *detail) text = text + " (" + detail + ")";
    switch (err) {
        case VPX_CODEC_UNSUP_BITSTREAM:
        case VPX_CODEC_UNSUP_FEATURE:
        case VPX_CODEC_INCAPABLE: return {LibraryError::Kind::Unsupported, std::move(text)};
        case VPX_CODEC_ABI_MISMATCH: return {LibraryError::Kind::Unimplemented, std::move(text)};
        default: return {LibraryError::Kind::InvalidData, std::move(text)};
    }
}

class Libvpx final : public Library {
public:
    ~Libvpx() override {
        // A context whose initialisation failed must not be destroyed here.
        if (open_) vpx_codec_destroy(&ctx_);
    }

    std::expected<void, LibraryError> open() {
        // Zero width and height mean that the size is not known beforehand; the stream supplies
        // it.
        const vpx_codec_dec_cfg_t cfg{.threads = 1, .w = 0, .h = 0};
        if (auto err = vpx_codec_dec_init(&ctx_, vpx_codec_vp9_dx(), &cfg, 0); err != VPX_CODEC_OK)
            return std::unexpected(LibraryError{LibraryError::Kind::InvalidData, vpx_codec_err_to_string(err)});
        open_ = true;
        return {};
    }

    std::expected<void, LibraryError> decode(std::span<const uint8_t> data) override {
        // A null iterator makes libvpx start from the first picture of the new decode.
        iter_ = nullptr;
        // libvpx takes the length as an unsigned int, so a larger size would be cut short by the
        // cast.
        if (data.size() > UINT32_MAX) return std::unexpected(LibraryError{LibraryError::Kind::InvalidData, "packet too large"});
        auto err = vpx_codec_decode(&ctx_, data.data(), static_cast<unsigned>(data.size()), nullptr, 0);
        if (err != VPX_CODEC_OK) return std::unexpected(error_of(ctx_, err));
        return {};
    }

    std::expected<PictureView, LibraryError> next_picture() override {
        const vpx_image_t* img = vpx_codec_get_frame(&ctx_, &iter_);
        if (!img) return std::unexpected(LibraryError{LibraryError::Kind::Again, {}});
        const bool wide = (img->fmt & VPX_IMG_FMT_HIGHBITDEPTH) != 0;
        // The adapter derives bytes per sample from the bit depth alone. An 8-bit picture in
        // two-byte storage would have only half of each row copied, so a mismatch is refused.
        if (wide != (img->bit_depth > 8))
            return std::unexpected(LibraryError{LibraryError::Kind::Unsupported, "picture storage does not match its bit depth"});
        PictureView view;
        for (int p = 0; p < 3; ++p) {
            view.planes[p] = img->planes[p];
            view.strides[p] = img->stride[p];
        }
        // The display size is used, not the allocated one, which may include padding.
        view.width = img->d_w;
        view.height = img->d_h;
        view.bit_depth = img->bit_depth;
        view.x_chroma_shift = img->x_chroma_shift;
        view.y_chroma_shift = img->y_chroma_shift;
        // A picture without both chroma planes reports one plane, which the adapter then refuses.
        view.plane_count = img->planes[1] && img->planes[2] ? 3 : 1;
        return view;
    }

private:
    vpx_codec_ctx_t ctx_{};
    vpx_codec_iter_t iter_ = nullptr;
    bool open_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Library>, LibraryError> open_libvpx() {
    auto lib = std::make_unique<Libvpx>();
    if (auto opened = lib->open(); !opened) return std::unexpected(std::move(opened.error()));
    return lib;
}

}  // namespace kwz::vp9
