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
intptr_t Op7(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }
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
