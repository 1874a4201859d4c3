#pragma once
// The update run that the window, the headless launcher and the install screen's hand-over start.
// A launcher that brought its game up to date is where the player's installation lives, so once
// the game is up to date the run records the launcher's folder (install_record.h) before its
// result is published; otherwise it is StartUpdateRun.
bool StartInstallationUpdateRun(bool repair);
