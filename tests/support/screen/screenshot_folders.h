#pragma once
// The folders a screenshot program is given on its command line: where its pictures go, and
// a scratch folder for the data it makes. Set by the screenshot programs' shared main.
#include <string>

namespace tess_test {

const std::string& ShotFolder();
const std::string& ScratchFolder();

}  // namespace tess_test
