/*
 * Hands out one Markdown text that is compiled into the program, so no file has to be found or
 * read at run time.
 */
#include "kwz-app/src/licenses.h"

namespace kwz::app {

// The view points at a string literal, which lives as long as the program, so a caller may keep it
// without copying and has nothing to free.
std::string_view licenses_text() {
    // In a raw string, line breaks, quotes and indentation all count as text, so the lines stay at
    // the left margin and the heading follows the opening bracket directly, leaving no blank first
    // line. A closing bracket directly followed by a double quote would end the text early; (the
    // "Software") has them the other way round and passes.
    return R"(# Sonderquay licenses

Sonderquay is free software, available under the MIT license or the Apache License 2.0, at
your choice.

## Libraries

Sonderquay is built with these libraries; each keeps its own license.

| Library | Used for | License |
|---|---|---|
| SDL2 | window, input and sound output | zlib |
| FreeType | drawing text | FreeType License (BSD-style) |
| fontconfig | finding system fonts | MIT |
| libpng | PNG pictures | libpng License |
| libjpeg-turbo | JPEG pictures | IJG and BSD-3-Clause |
| zlib | compressed data | zlib |
| ICU | text keys, case folding | Unicode License |
| libcurl | downloads | curl License (MIT-style) |
| OpenSSL | update signatures, secure downloads | Apache-2.0 |
| FFmpeg libavcodec | audio decoding | LGPL-2.1 or later |
| libopus | Opus audio | BSD-3-Clause |
| libvpx | VP9 video | BSD-3-Clause |
| dav1d | AV1 video | BSD-2-Clause |
| systemd sd-bus | media keys and desktop services | LGPL-2.1 or later |

## Typefaces

Space Grotesk, JetBrains Mono and Noto Sans are used under the SIL Open Font License 1.1.

## MIT License

Permission is hereby granted, free of charge, to any person obtaining a copy of this
software and associated documentation files (the "Software"), to deal in the Software
without restriction, including without limitation the rights to use, copy, modify, merge,
publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons
to whom the Software is furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or
substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,
INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR
PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE
FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR
OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER
DEALINGS IN THE SOFTWARE.
)";
}

}  // namespace kwz::app
