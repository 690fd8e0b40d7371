// Reading one ASS event text: escapes, override blocks and the styled runs they produce.
#include <algorithm>
#include <array>
#include <cmath>

#include "kwz-core/src/num.h"
#include "kwz-core/src/text.h"
#include "kwz-subs/src/ass.h"
#include "kwz-subs/src/text_scan.h"

namespace kwz::subs::ass {
namespace {

constexpr float max_font_size = 1000.0f;

struct RunState {
    uint32_t colour = 0xFFFFFFFF;
    float size = 20;  // script pixels
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;

    void take_style(const AssStyle& style) {
        colour = style.primary_colour;
        size = style.fontsize;
        bold = style.bold;
        italic = style.italic;
        underline = style.underline;
        strikeout = style.strikeout;
    }
};

// Ignored is an outcome of its own: listing an unsupported tag keeps it from matching a shorter
// rule, as bord would otherwise be read as b with the argument ord.
enum class Tag {
    Position, Ignored, Alignment, Opacity, FillColour, FontSize, Bold, LegacyAlignment,
    Italic, Underline, Strikeout, Drawing, Reset,
};

// The prefix has to be lower case, as it is compared with the lowered tag, and its length is also
// what read_block cuts off to get the argument.
struct TagRule {
    std::string_view prefix;
    Tag tag;
};

// The first rule whose prefix a tag name begins with decides; order matters ("alpha" before
// "a", "fs" after "fsc").
constexpr TagRule tag_rules[] = {
    {"pos(", Tag::Position}, {"move(", Tag::Position},
    {"t(", Tag::Ignored},    {"fad(", Tag::Ignored},   {"fade(", Tag::Ignored}, {"clip(", Tag::Ignored},
    {"iclip(", Tag::Ignored}, {"org(", Tag::Ignored},
    {"fn", Tag::Ignored},    {"fsc", Tag::Ignored},    {"fsp", Tag::Ignored},   {"fr", Tag::Ignored},
    {"fa", Tag::Ignored},    {"fe", Tag::Ignored},
    {"an", Tag::Alignment},
    {"alpha", Tag::Opacity}, {"1a", Tag::Opacity},
    {"1c", Tag::FillColour}, {"c", Tag::FillColour},
    {"2c", Tag::Ignored},    {"3c", Tag::Ignored},     {"4c", Tag::Ignored},    {"2a", Tag::Ignored},
    {"3a", Tag::Ignored},    {"4a", Tag::Ignored},
    {"fs", Tag::FontSize},
    {"be", Tag::Ignored},    {"bord", Tag::Ignored},   {"blur", Tag::Ignored},
    {"b", Tag::Bold},
    {"a", Tag::LegacyAlignment},
    {"iclip", Tag::Ignored},
    {"i", Tag::Italic},
    {"u", Tag::Underline},
    {"shad", Tag::Ignored},
    {"s", Tag::Strikeout},
    {"pbo", Tag::Ignored},
    {"p", Tag::Drawing},
    {"r", Tag::Reset},
};

// Takes the first two numbers after the parenthesis, so move(10,20,30,40) gives its starting point
// 10,20 and the later numbers are ignored. A missing comma or an unreadable number gives no
// position.
std::optional<ScriptPoint> read_position(std::string_view piece) {
    const size_t open = piece.find('(');
    std::string_view inner = piece.substr(open + 1);
    while (inner.ends_with(')')) inner.remove_suffix(1);
    const size_t comma = inner.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view rest = inner.substr(comma + 1);
    const auto x = scan::parse_f32(core::trim_unicode(inner.substr(0, comma)));
    const auto y = scan::parse_f32(core::trim_unicode(rest.substr(0, rest.find(','))));
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
    return ScriptPoint{core::sat_cast<int32_t>(*x), core::sat_cast<int32_t>(*y)};
}

std::optional<uint8_t> read_opacity(std::string_view arg) {
    arg = core::trim_unicode(arg);
    while (arg.starts_with("&H")) arg.remove_prefix(2);
    while (arg.starts_with("&h")) arg.remove_prefix(2);
    while (arg.ends_with('&')) arg.remove_suffix(1);
    const auto value = arg.empty() ? std::nullopt : scan::parse_hex_u32(arg);
    if (!value) return std::nullopt;
    // Alpha counts the other way from opacity: &H80& is 128 and gives 255 - 128 = 127. Only the
    // lowest byte counts.
    return static_cast<uint8_t>(255 - (*value & 0xFF));
}

// An empty argument restores the event style's value; otherwise the flag is set when the
// argument reads as a non-zero number.
bool read_flag(std::string_view arg, bool style_value) {
    if (arg.empty()) return style_value;
    return parse_int(arg).value_or(0) != 0;
}

// Splits an override block at the backslashes outside parentheses, dropping what stands
// before the first one.
std::vector<std::string_view> tag_pieces(std::string_view block) {
    std::vector<std::string_view> pieces;
    // The depth keeps tags nested in an argument inside their piece: \t(0,500,\fs40)\b1 splits
    // into t(0,500,\fs40) and b1, so the nested size is not applied by itself.
    int depth = 0;
    size_t piece_start = std::string_view::npos;
    for (size_t i = 0; i < block.size(); ++i) {
        const char c = block[i];
        // Floored at zero, as a stray closing parenthesis would otherwise take the depth negative
        // and hide the backslashes after it.
        if (c == '(') ++depth;
        else if (c == ')') depth = std::max(depth - 1, 0);
        else if (c == '\\' && depth == 0) {
            if (piece_start != std::string_view::npos) pieces.push_back(block.substr(piece_start, i - piece_start));
            piece_start = i + 1;
        }
    }
    if (piece_start != std::string_view::npos) pieces.push_back(block.substr(piece_start));
    return pieces;
}

// One call of parse_override_tags: the run state, the lines built so far and the cue style.
class EventReader {
public:
    // Call read and then finish, once each: finish moves the lines and the cue style out. The
    // script and style are held by reference and must outlive the reader.
    EventReader(const AssScript& script, const AssStyle& style, CueStyle cue_style)
        : script_(script), event_style_(style), cue_style_(std::move(cue_style)) {
        run_.take_style(style);
    }

    void read(std::string_view text) {
        // Found once up front so that an unmatched opening brace is recognised without a fresh
        // search each time; text full of unclosed braces stays linear.
        const size_t last_close = text.rfind('}');
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\\') {
                if (i + 1 < text.size() && read_escape(text[i + 1])) ++i;
                else add_text("\\");
            } else if (c == '{' && last_close != std::string_view::npos && last_close > i) {
                // Text gathered so far belongs to the look before the block, so it is flushed
                // before the tags change run_.
                flush_run();
                // Sure to be found, since last_close lies after i.
                const size_t close = text.find('}', i + 1);
                read_block(text.substr(i + 1, close - i - 1));
                i = close;
            } else if (c == '{') {
                pending_ += c;  // an unmatched brace is text, even in drawing mode
            } else if (c != '\r') {
                add_text(std::string_view(&text[i], 1));
            }
        }
    }

    // The last line has no break of its own, so it is closed here. Trimming comes before the
    // empty-line checks because a line of spaces only becomes empty through it. Blank lines
    // between text lines stay; those at either end go.
    std::optional<CueStyle> finish() {
        break_line();
        for (auto& line : lines_) trim_line(line);
        while (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
        const auto first = std::find_if(lines_.begin(), lines_.end(), [](const auto& l) { return !l.empty(); });
        lines_.erase(lines_.begin(), first);
        if (lines_.empty()) return std::nullopt;
        cue_style_.lines = std::move(lines_);
        return std::move(cue_style_);
    }

private:
    // Handles the character after a backslash; false when it is not an escape, so the
    // backslash stays text and the character is read normally.
    bool read_escape(char c) {
        if (c == 'N') {
            break_line();
        } else if (c == 'n') {
            if (script_.no_wrap) break_line();
            else add_text(" ");
        } else if (c == 'h') {
            // A no-break space, which trim_line leaves alone at the line edges as it removes only
            // plain spaces.
            add_text("\xC2\xA0");
        } else {
            return false;
        }
        return true;
    }

    void add_text(std::string_view text) {
        // In drawing mode the characters are path commands and not text, so they are dropped; line
        // breaks still count.
        if (!drawing_) pending_.append(text);
    }

    void break_line() {
        flush_run();
        // Pushed even when empty, so two breaks in a row keep a blank line between their
        // neighbours. The clear puts the moved-from vector into a known state.
        lines_.push_back(std::move(line_));
        line_.clear();
    }

    void flush_run() {
        if (pending_.empty()) return;
        // Sizes become thousandths of the script height, which makes them independent of the
        // script's own resolution: 20 at a height of 288 is about 69.
        const float d = cue_style_.play_res_y >= 2 ? static_cast<float>(cue_style_.play_res_y) : 1.0f;
        const int32_t size_milli = core::sat_cast<int32_t>(run_.size * 1000.0f / d + 0.5f);
        if (!line_.empty()) {
            TextRun& last = line_.back();
            // Text with an unchanged look joins the previous run, so a{\b1}{\b0}b stays one run.
            if (last.colour == run_.colour && last.size_milli == size_milli && last.bold == run_.bold &&
                last.italic == run_.italic && last.underline == run_.underline && last.strikeout == run_.strikeout) {
                last.text += pending_;
                pending_.clear();
                return;
            }
        }
        line_.push_back(TextRun{std::move(pending_), run_.colour, size_milli, run_.bold, run_.italic,
                                run_.underline, run_.strikeout});
        pending_.clear();
    }

    void read_block(std::string_view block) {
        for (std::string_view piece : tag_pieces(block)) {
            piece = core::trim_unicode(piece);
            if (piece.empty()) continue;
            // Only the name is lowered for matching; the argument is cut from the original piece,
            // since the style name after r is matched case-sensitively. Lowering ASCII keeps the
            // length, so the same offset fits both.
            const std::string name = core::ascii_lower(piece);
            for (const TagRule& rule : tag_rules) {
                if (!name.starts_with(rule.prefix)) continue;
                apply(rule.tag, piece, piece.substr(rule.prefix.size()));
                break;
            }
        }
    }

    void apply(Tag tag, std::string_view piece, std::string_view arg) {
        switch (tag) {
        // Position and alignment belong to the whole cue, so they reach text before the tag too,
        // and a later readable one replaces an earlier one. The run settings below only affect
        // text read after them.
        case Tag::Position:
            if (const auto point = read_position(piece)) cue_style_.position = point;
            break;
        case Tag::Ignored:
            break;
        case Tag::Alignment:
            if (const auto value = parse_int(arg))
                cue_style_.alignment = *value >= 1 && *value <= 9 ? static_cast<uint8_t>(*value) : 2;
            break;
        case Tag::LegacyAlignment:
            if (const auto value = parse_int(arg)) cue_style_.alignment = legacy_alignment(*value);
            break;
        case Tag::Opacity:
            if (const auto opacity = read_opacity(arg)) run_.colour = (run_.colour & 0xFFFFFF00) | *opacity;
            break;
        case Tag::FillColour:
            // An empty argument restores the style's opacity along with its colour. A given colour
            // replaces only the upper three bytes: &H0000FF& at opacity 0x7F gives 0xFF00007F.
            if (arg.empty()) run_.colour = event_style_.primary_colour;
            else if (const auto colour = parse_colour(arg)) run_.colour = (*colour & 0xFFFFFF00) | (run_.colour & 0xFF);
            break;
        case Tag::FontSize:
            apply_font_size(arg);
            break;
        case Tag::Bold:
            run_.bold = read_flag(arg, event_style_.bold);
            break;
        case Tag::Italic:
            run_.italic = read_flag(arg, event_style_.italic);
            break;
        case Tag::Underline:
            run_.underline = read_flag(arg, event_style_.underline);
            break;
        case Tag::Strikeout:
            run_.strikeout = read_flag(arg, event_style_.strikeout);
            break;
        case Tag::Drawing:
            drawing_ = parse_int(arg).value_or(0) > 0;
            break;
        case Tag::Reset:
            // Restores the run look only; position, alignment and drawing mode stay. A name
            // find_style does not know gives the script's first style.
            run_.take_style(arg.empty() ? event_style_ : script_.find_style(arg));
            break;
        }
    }

    // A size that is zero, negative or unreadable leaves the current one in place.
    void apply_font_size(std::string_view arg) {
        if (arg.empty()) {
            run_.size = event_style_.fontsize;
        } else if (const auto size = scan::parse_f32(arg); size && std::isfinite(*size) && *size > 0) {
            run_.size = *size;
        }
        run_.size = std::min(run_.size, max_font_size);
    }

    // Spaces at the outer edges of a line go, then the runs left empty.
    static void trim_line(std::vector<TextRun>& line) {
        if (line.empty()) return;
        std::string& head = line.front().text;
        // In a run of nothing but spaces find_first_not_of returns npos, and the minimum then
        // clears the whole run. With a single run, head and tail are the same string, so the tail
        // search must come after this erase.
        head.erase(0, std::min(head.find_first_not_of(' '), head.size()));
        std::string& tail = line.back().text;
        const size_t keep = tail.find_last_not_of(' ');
        tail.resize(keep == std::string::npos ? 0 : keep + 1);
        std::erase_if(line, [](const TextRun& run) { return run.text.empty(); });
    }

    const AssScript& script_;
    const AssStyle& event_style_;  // stays the event's style, also after a reset
    CueStyle cue_style_;
    RunState run_;
    bool drawing_ = false;
    // Text read since the last flush; it takes the look in run_ when flushed.
    std::string pending_;
    std::vector<TextRun> line_;
    std::vector<std::vector<TextRun>> lines_;
};

int32_t event_margin(std::string_view text, int32_t style_margin) {
    const auto value = parse_int(text);
    // Zero or less in an event means the style's margin applies.
    return value && *value > 0 ? *value : style_margin;
}

std::string joined_text(const std::vector<std::vector<TextRun>>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        for (const TextRun& run : lines[i]) text += run.text;
    }
    return text;
}

}  // namespace

std::optional<Cue> parse_override_tags(const AssScript& script, int64_t start, int64_t end, const EventFields& fields) {
    const AssStyle& style = script.find_style(fields.style);
    std::string text(fields.text);
    // The cut counts the raw text, tags included. No escape produces more bytes than it takes (\h
    // is two in, two out), so the plain text stays within the limit as well.
    cut_utf8(text, CueStore::max_text_bytes);

    CueStyle cue_style{
        .lines = {},
        .play_res_x = script.play_res_x,
        .play_res_y = script.play_res_y,
        .position = std::nullopt,
        .margin_l = event_margin(fields.margin_l, style.margin_l),
        .margin_r = event_margin(fields.margin_r, style.margin_r),
        .margin_v = event_margin(fields.margin_v, style.margin_v),
        .layer = parse_int(fields.layer).value_or(0),
        .outline_colour = style.outline_colour,
        .alignment = style.alignment,
    };
    EventReader reader(script, style, std::move(cue_style));
    reader.read(text);
    auto finished = reader.finish();
    if (!finished) return std::nullopt;
    // Read from finished before it is moved into the cue below.
    std::string plain = joined_text(finished->lines);
    return Cue{.text = std::move(plain), .style = std::move(finished), .start = start, .end = end, .bitmap = nullptr};
}

}  // namespace kwz::subs::ass
