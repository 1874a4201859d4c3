#include "app/startup.h"

#include <vector>

#include "app/headless.h"
#include "app/install_screen.h"
#include "app/instance_lock.h"
#include "app/log_folder.h"
#include "app/window_geometry.h"
#include "base/format.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "config.h"
#include "install/installation_run.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "platform/window.h"
#include "ui/compose.h"
#include "ui/video.h"
#include "ui/window_events.h"
#include "update/self_update.h"
#include "update/update_run.h"

bool CanRun = false;

std::wstring StartLine(const Options& o, const std::wstring& launcher_dir, bool install_screen) {
  return FormatText(L"VRN_Launcher r%d, sursa %ls, folder %ls%ls%ls%ls%ls", LauncherRevision, o.UpdateSource,
                    launcher_dir, o.AutoMode ? L", --auto" : L"", o.AfterSelfUpdate ? L", dupa autoactualizare" : L"",
                    o.HereMode ? L", --aici" : L"", install_screen ? L", ecranul de instalare" : L"");
}

int LauncherMain(int show_command) {
  HardenProcess();

  Options options = DefaultOptions();
  std::vector<std::wstring> args;
  if (CommandLineArguments(args)) ParseOptions(args, options);
  LaunchOptions = options;

  SetLauncherPaths(ExecutablePath());
  OpenSha256Provider();
  InitThreadCom();

  // Right after a self-update the old instance is still closing: wait for it up to 15 s.
  const LockResult lock =
      TakeInstanceLock(InstanceLockName(LauncherDir), InstanceLockFolders(), options.AfterSelfUpdate ? 15000 : 0);
  if (lock == LockResult::Busy) {
    BringWindowForward(WindowClassName);
    // Not a log line (the log is not open yet): a word for whoever started the headless
    // launcher from a terminal. A Windows GUI program has no standard error to write to.
    WriteStandardError(ToUtf8(FormatText(Text(TextId::AlreadyRunning), LauncherDir)));
    return 0;
  }
  // A lock that cannot be made is no sign of another launcher: this one runs without it.
  const uint32_t lock_error = lock == LockResult::Failed ? LastError() : 0;

  RemoveSelfUpdateLeftover(ExePath);
  OpenLogFolder();
  const int old_logs = RemoveOldLogs(LauncherDir);
  // Without a window there is no install screen: the headless launcher installs in place.
  InstallScreen = WindowSupported() && DecideInstallScreen(options, LauncherDir);
  Log(L"%ls", StartLine(options, LauncherDir, InstallScreen));
  if (old_logs > 0) Log(L"jurnalul vechi de langa exe: %d fisiere sterse", old_logs);
  if (lock == LockResult::Failed) Log(L"instanta unica: nu pot crea blocarea (eroare %lu) - pornesc fara ea", lock_error);

  CanRun = InstallScreen || CanWriteFolder(LauncherDir);

  HttpSessionSettings http;
  http.user_agent = UserAgent;
  http.resolve_timeout_ms = 10000;
  http.connect_timeout_ms = 15000;
  http.send_timeout_ms = 30000;
  http.receive_timeout_ms = 30000;
  OpenHttpSession(http);  // a failure shows in the first request

  // Before the window shows, so that its first picture already has the folder in it.
  if (InstallScreen) ShowInstallProposal();

  if (WindowSupported()) {
    StartGraphics();
    DpiScale = ScreenDpiScale();
    ScaleClientSize(DpiScale, ClientWidth, ClientHeight);
    WindowSettings window;
    window.class_name = WindowClassName;
    window.title = WindowTitle;
    int width = 0, height = 0;
    OuterWindowSize(ClientWidth, ClientHeight, width, height);
    window.outer = CentredIn(PrimaryWorkArea(), width, height);
    window.show_command = show_command;
    window.minimised_inactive = options.AutoMode;
    window.timer_ms = 100;
    PreparePictures();
    ButtonActions = StandardButtonActions();
    WindowCallbacks& c = window.callbacks;
    c.paint = ComposeWindow;
    c.timer = OnTimer;
    c.mouse_move = OnMouseMove;
    c.mouse_leave = OnMouseLeave;
    c.left_down = OnLeftDown;
    c.left_up = OnLeftUp;
    c.hand_cursor = WantsHandCursor;
    c.key_down = OnKeyDown;
    c.close_requested = CloseRequested;
    c.update_done = UpdateDone;
    c.video_frame = OnVideoFrame;
    c.size_changed = OnWindowSized;
    c.destroyed = StopVideo;
    if (CreateMainWindow(window)) StartVideo();
  }

  if (!InstallScreen && !CanRun) {
    ReportError(ErrDisk, Text(TextId::LauncherFolderNotWritable));
  } else if (!InstallScreen && WindowSupported()) {
    StartInstallationUpdateRun(options.RepairAtStart);
  }

  if (WindowSupported()) {
    RunMessageLoop();
  } else if (CanRun) {
    RunHeadless(options.RepairAtStart);
  } else {
    WriteStandardError(ToUtf8(Text(TextId::LauncherFolderNotWritable)));
  }

  const int code = CanRun ? ExitCode.load() : ErrDisk;
  Log(L"iesire: cod %d", code);
  CloseLog();
  ExitProcessNow(code);
}
