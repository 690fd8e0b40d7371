#include "kwz-codec-hevc/src/sw/deblock.h"
#include "kwz-codec-hevc/src/sw/workspace.h"
namespace kwz::hevc::deblock {
void filter_picture(const PictureMaps&, HevcPicture&, const Pps&, int, sw::Workspace&) {}
}
