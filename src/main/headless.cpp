#include "main/headless.hpp"

namespace ssaver {

Status run_headless(const std::string& /*text*/, const Options& /*options*/) {
    return Error("the headless run is not part of this build yet");
}

}  // namespace ssaver
