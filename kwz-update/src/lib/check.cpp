/*
 * Decides what the updater can offer: it fetches the manifest and its signature, verifies one
 * against the other, parses, and compares versions, stopping at the first error. A newer version
 * becomes an InstallOffer when this kind of copy can replace itself and the manifest has a file
 * for it, otherwise a ManualOffer with instructions. The configuration is only read.
 */
#include "kwz-update/src/lib/check.h"

#include "kwz-core/src/text.h"

namespace kwz::update {
namespace {

using K = InstallKind::Kind;

// The UTF-8 length of the Unicode White_Space character that `text` begins with, else 0.
size_t white_space_length(std::string_view text) {
    static constexpr std::string_view spaces[] = {
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    if (text.empty()) return 0;
    // The range from tab to carriage return is codes 9 to 13, so vertical tab and form feed count
    // too.
    if (text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r')) return 1;
    for (std::string_view space : spaces) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

std::string_view manual_message(K kind) {
    switch (kind) {
    case K::Flatpak: return "Update through Flatpak or your software store.";
    case K::SystemPackage: return "Update through your package manager (apt, dnf or your software centre).";
    case K::MacApp: return "Download the new version and drag it over the old one in Applications.";
    default: return "Download the new version from the Sonderquay site.";
    }
}

std::expected<CheckOutcome, UpdateError> offer(const UpdaterConfig& config, const Manifest& manifest,
                                               const Version& version) {
    const K kind = config.install_kind.kind;
    // Stays null for a kind without a files key and for a manifest that lists no file for it; both
    // end in a ManualOffer.
    const FileEntry* entry = nullptr;
    if (const std::string_view key = install_kind_files_key(kind); !key.empty()) {
        if (auto found = manifest.files.find(std::string(key)); found != manifest.files.end()) entry = &found->second;
    }
    if (entry) {
        if (auto name = validate_file_name(entry->name); !name) return std::unexpected(name.error());
        if (kind != K::MacApp) return UpdateOffer(InstallOffer{*entry, version, manifest.released});
    }
    ManualOffer manual{version, manifest.released, std::string(manual_message(kind)), std::nullopt};
    // A macOS copy does not replace itself: a listed file only supplies the link, after its name
    // has passed the same check.
    if (kind == K::MacApp && entry) manual.link = entry->url;
    return UpdateOffer(std::move(manual));
}

}  // namespace

bool names_release_key(std::string_view key_fingerprint, std::string_view fingerprint_hex) {
    std::string compact;
    for (size_t at = 0; at < key_fingerprint.size();) {
        // A space may take several bytes, so the step is its length; other bytes are copied
        // singly. "AB12 cd34" becomes "AB12cd34" and matches "ab12CD34".
        if (const size_t space = white_space_length(key_fingerprint.substr(at))) {
            at += space;
        } else {
            compact += key_fingerprint[at++];
        }
    }
    return compact.size() == fingerprint_hex.size() && core::ascii_lower(compact) == core::ascii_lower(fingerprint_hex);
}

std::expected<CheckOutcome, UpdateError> check_for_update(const UpdaterConfig& config) {
    auto manifest_bytes = http_get_capped(*config.fetcher, config.manifest_url, manifest_cap);
    if (!manifest_bytes) return std::unexpected(manifest_bytes.error());
    auto signature = http_get_capped(*config.fetcher, config.manifest_url + ".asc", signature_cap);
    if (!signature) return std::unexpected(signature.error());
    // The signature covers the raw bytes, so it is checked before parse_manifest sees them;
    // unproven text never reaches that parser.
    if (auto verified = verify_signature_now(*config.release_key, *manifest_bytes, *signature); !verified) {
        return std::unexpected(UpdateError::signature(verified.error()));
    }
    auto manifest = parse_manifest(*manifest_bytes);
    if (!manifest) return std::unexpected(manifest.error());
    if (!names_release_key(manifest->key_fingerprint, config.release_key->fingerprint_hex())) {
        return std::unexpected(UpdateError::untrusted_key());
    }
    auto version = parse_version(manifest->version);
    if (!version) {
        return std::unexpected(UpdateError::invalid_manifest("`" + manifest->version + "` is not a version"));
    }
    // An equal or older version counts as up to date, so a server still handing out an old signed
    // manifest cannot cause a downgrade.
    if (compare_versions(*version, config.current_version) <= 0) return UpToDate{*version};
    return offer(config, *manifest, *version);
}

}  // namespace kwz::update
