#include "kwz-codec-hevc/src/sw/sao.h"
#include "kwz-codec-hevc/src/sw/workspace.h"
namespace kwz::hevc::sao {
void filter_picture(const PictureMaps&, HevcPicture&, const Pps&, int, sw::Workspace&) {}
}
