#pragma once
// The six fixed buttons of the window: where they are, when they show and when they answer.
// Coordinates are logical pixels of the 800 × 500 client area, multiplied by DpiScale at use.
// Buttons are numbered from 1; 0 stands for none.
#include <string>

inline constexpr int ButtonCount = 6;
inline constexpr int PlayButton = 1, RepairButton = 2, SiteButton = 3, ExitButton = 4, ChangeButton = 5,
                     ShortcutButton = 6;

struct ButtonPlace {
  int x, y, width, height;
  const wchar_t* label;  // the launcher screen's label; none for the shortcut switch
};

// The place and label of button `button` (1 to 6).
const ButtonPlace& ButtonAt(int button);

// The first visible button (1 to 6 in order) whose scaled rectangle holds the client pixel
// (x, y); 0 for none.
int HitTest(int x, int y);

// Launcher screen: 1 to 4. Install screen: all but 2, and 6 only while the install target holds
// no installation.
bool ButtonVisible(int button);

// Whether a visible button answers. Install screen: all visible ones. Launcher screen: Play once
// a run ended ready (or failed with the installed game playable), Repair after any run, Site
// always, Exit except while an update is being applied.
bool ButtonEnabled(int button);
