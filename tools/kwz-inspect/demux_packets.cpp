// kwz-inspect packets FILE: every packet in the order the demuxer gives them.
// kwz-inspect seek FILE TIME_US [COUNT]: the landing time, then the next COUNT packets.
#include <charconv>
#include <cstring>

#include "command.h"
#include "demux_output.h"

namespace kwz::inspect {
namespace {

// The whole text must be one number in T's range: "12x" stops at the x and is refused, as are an
// empty text, a leading plus or space, and an overflow. A minus sign is taken only when T is
// signed.
template <typename T>
std::optional<T> parse_number(const char* text) {
    T value{};
    const auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    if (ec != std::errc() || *end != '\0') return std::nullopt;
    return value;
}

int run_packets(std::span<char* const> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kwz-inspect packets FILE\n");
        return 2;
    }
    auto demuxer = open_demuxer(args[0]);
    return demuxer ? print_packets(*demuxer, std::nullopt) : 1;
}

int run_seek(std::span<char* const> args) {
    const auto target = args.size() >= 2 ? parse_number<int64_t>(args[1]) : std::nullopt;
    // Without COUNT ten packets are printed; an unreadable COUNT gives nullopt, which the next
    // test turns into the usage message. Four arguments also give 10 here, so that test must check
    // the size too.
    const auto count = args.size() == 3 ? parse_number<uint64_t>(args[2]) : std::optional<uint64_t>(10);
    if (args.size() < 2 || args.size() > 3 || !target || !count) {
        std::fprintf(stderr, "usage: kwz-inspect seek FILE TIME_US [COUNT]\n");
        return 2;
    }
    auto demuxer = open_demuxer(args[0]);
    if (!demuxer) return 1;
    auto landed = demuxer->seek(*target);
    if (!landed) {
        std::fprintf(stderr, "%s\n", landed.error().display().c_str());
        return 1;
    }
    std::printf("landed %lld\n", static_cast<long long>(*landed));
    return print_packets(*demuxer, *count);
}

// The initialiser is run for its effect: it registers the command before main looks it up.
const bool registered_packets = register_command({"packets", "FILE", run_packets});
const bool registered_seek = register_command({"seek", "FILE TIME_US [COUNT]", run_seek});

}  // namespace
}  // namespace kwz::inspect
