// A parser plug-in for the binding's tests: counts its set-up calls, and in one build lacks an
// operation.
#include "tessaryn_plugin.h"

namespace {

int init_calls = 0;

int Init(int) { return ++init_calls; }
void Exit() {}
int Check(intptr_t) { return 0; }
void Info(char*) {}
void GetList(intptr_t, TessStrList*) {}
void Pick(intptr_t, intptr_t, TessStrList*, intptr_t, intptr_t) {}
// Weighs each argument by its place, so a caller's argument order shows in the result.
intptr_t Op7(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f;
}
int Match(const TessPatternSet*, const char*) { return 0; }
void PickOther(intptr_t, intptr_t, TessStrList*, intptr_t, intptr_t, intptr_t) {}

#ifdef FAKE_PARSER_LACKS_OP9
constexpr void (*kOp9)() = nullptr;
#else
void Op9() {}
constexpr void (*kOp9)() = Op9;
#endif

const TessParserOps kOps = {Init, Exit, Check, Info, GetList, Pick, Op7, Match, kOp9,
                            PickOther, PickOther};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TessParserOps* tess_parser_ops(int) {
  return &kOps;
}
extern "C" __attribute__((visibility("default"))) int fake_parser_init_calls() {
  return init_calls;
}
