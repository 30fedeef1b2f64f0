/*
 * Any exit status other than 0, and -1, gives 0.
 */
#include "platform/os/power_off.h"

#include "platform/os/run_program.h"

int PowerOff() { return RunProgram({"systemctl", "poweroff"}, nullptr) == 0 ? 1 : 0; }
