#pragma once
// Asks the login manager (logind, through systemctl) to power the computer off; whether the
// user may do so is the login manager's decision. Returns 1 when the request was accepted, 0
// when it was refused or could not be made.
int PowerOff();
