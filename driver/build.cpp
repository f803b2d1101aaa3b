// The texts and the source name of one build. Compiled once per build, with one of
// LINEQ_BUILD_cp866, LINEQ_BUILD_win1251 or LINEQ_BUILD_utf8 defined.
#include "driver/texts.h"
#include "solver/sub.h"

namespace driver {
namespace {

#if defined(LINEQ_BUILD_cp866)
constexpr encoding build_encoding = encoding::cp866;
constexpr std::string_view build_source = "lineq_cp866";
#elif defined(LINEQ_BUILD_win1251)
constexpr encoding build_encoding = encoding::win1251;
constexpr std::string_view build_source = "lineq_win1251";
#elif defined(LINEQ_BUILD_utf8)
constexpr encoding build_encoding = encoding::utf8;
constexpr std::string_view build_source = "lineq_utf8";
#else
#error "build.cpp needs the build's encoding"
#endif

#define LINEQ_TEXT_BYTES(name, source) constexpr auto name##_bytes = encode<build_encoding>(source);
LINEQ_TEXTS(LINEQ_TEXT_BYTES)
#undef LINEQ_TEXT_BYTES

}  // namespace

#define LINEQ_TEXT_VIEW(name, source) name##_bytes.view(),
const build_texts texts{build_source, LINEQ_TEXTS(LINEQ_TEXT_VIEW)};
#undef LINEQ_TEXT_VIEW

}  // namespace driver

const sub::build_texts sub::build{driver::build_source, driver::bad_input_bytes.view()};
