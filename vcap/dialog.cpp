// vcap dialog: the driver's dialogs, run by the stand-in's dialog manager.
#include "vcap/vcap.h"

namespace vcap {

int dialogCommand(Session&, const std::vector<std::string>& args) {
    if (args.empty() || (args[0] != "setup" && args[0] != "format" && args[0] != "source"))
        return fail("dialog: expected setup, format or source");
    return fail("dialog: the dialog manager is not part of this build yet");
}

} // namespace vcap
