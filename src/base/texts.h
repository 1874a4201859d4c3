#pragma once
// Every text the player sees, in one table: the status line, the errors, Play, the install
// screen and the buttons. Romanian, with diacritics and the ellipsis written as escapes; a format
// text says what its arguments are, in order. The log's own lines stay beside the code that
// writes them.

enum class TextId : int {
  // The status line of an update run
  Connecting,
  ConnectRetry,  // %d: the failure, 1 to 3
  BusyRetry,  // %d: the wait in seconds
  FinishingInterrupted,
  UpdatingLauncher,
  CheckingAll,
  Checking,
  Downloading,
  ResumeIn,  // %d: the wait in seconds
  GameOpenWaiting,
  Applying,
  UpToDateStatus,  // %hs: the manifest's version
  // The errors of an update run
  ManifestTooLarge,
  ServerBusy,
  NoManifestYet,
  CannotConnect,
  SignatureInvalid,
  ManifestInvalid,  // %ls: the parser's error
  OlderVersion,  // %llu: the server's sequence, %llu: the installed one
  DiskSpaceShort,  // %ls: the bytes needed, %ls: the bytes free (SizeText)
  FileMissingOnServer,  // %hs: the file's manifest path
  ConnectionBroken,
  ServerSendsNothing,
  CannotReadDownloads,
  CorruptTwice,
  DownloadFolderWrite,
  GameFolderWrite,
  CannotReplaceFile,  // %hs: the file's manifest path
  InstalledStateWrite,
  GameStaysOpen,
  CannotReplaceLauncher,
  NewLauncherDoesNotStart,  // %lu: the system's error
  CannotStartRun,  // %lu: the system's error
  PlayInstalledHint,  // appended to a server error while an installed game is there
  LauncherFolderNotWritable,
  AlreadyRunning,  // %ls: the launcher's folder
  // Play
  StartingGame,
  InstallingRuntime,
  RuntimeNeeded,
  RuntimeInstallFailed,  // %lu: the installer's exit code
  CannotStartGame,  // %lu: the system's error
  // The install screen
  WhereToInstall,
  AlreadyInstalledIn,
  DesktopShortcut,
  PressOpen,
  Sizes,  // %ls: the download, %ls: the game on disk (SizeText)
  FreeOnDrive,  // appended to Sizes; %ls: the drive ("C:"), %ls: its free bytes
  SizesUnknown,
  SizesPending,
  DownloadedFileHint,
  ChooseFolderTitle,
  ThereLauncherDoesNotStart,  // %lu: the system's error
  CannotWriteFolder,
  InstallSpaceShort,  // %ls: the bytes needed, %ls: the bytes free (SizeText)
  CannotCopyLauncher,  // %lu: the system's error
  CopiedLauncherDoesNotStart,  // %lu: the system's error
  // The buttons and the version line
  PlayLabel,
  RepairLabel,
  SiteLabel,
  ExitLabel,
  ChangeLabel,
  InstallLabel,
  OpenLabel,
  GameVersion,  // %ls: the game's version; the launcher's revision follows
  LauncherRevision,  // %d: LauncherRevision
  Count
};

// The text of `id`.
const wchar_t* Text(TextId id);
// The name of `id` as the enum spells it ("Connecting"), by which the test scripts look the
// texts up (vrn-publish launcher-texts), so that they never spell a text out themselves.
const char* TextName(TextId id);
