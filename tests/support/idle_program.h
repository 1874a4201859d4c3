#pragma once
// A program that does nothing until it is stopped, run from a file the test chooses: the stand-in
// for a game, or for any other program started from the game folder.
//
// It is a copy of this test program, started with an argument that makes it idle before main()
// (support/posix/idle_program.cpp, support/win32/idle_program.cpp): the one executable both
// platforms are sure to have. It also ends when this test program ends, however that happens, so
// that a failed test leaves nothing running.
//
// The before-main step also serves end-to-end runs: "--vrn-hold-file FILE SECONDS"
// keeps FILE open (on Windows without sharing deletion, which blocks renaming or replacing it)
// for SECONDS, after saying "held" on its standard output.
//
// And "--vrn-write-args FILE ARGS..." reports the arguments it received after FILE, as this
// platform's own rule split them (Windows: CommandLineToArgvW on GetCommandLineW; Linux: argv):
// each in UTF-8 followed by one NUL byte, which no argument can hold. It writes them to
// FILE + ".part" and then renames that to FILE, so that FILE, once there, is complete; then it
// ends with 0.
#include <cstdint>
#include <string>

struct IdleProgram {
  intptr_t process = 0;  // Linux: the process id; Windows: the process handle; 0: not running
  IdleProgram() = default;
  IdleProgram(const IdleProgram&) = delete;
  IdleProgram& operator=(const IdleProgram&) = delete;
  ~IdleProgram() { Stop(); }
  // Copies the program to `exe_path` (whose folder exists) and starts it from there; when this
  // returns true the system already lists the new process with that path.
  bool Start(const std::wstring& exe_path);
  // Ends it and waits until the system no longer lists it; nothing when it is not running.
  void Stop();
};

// Windows: a copy of this test program started with this argument and a number ends at once,
// before main(), with that number as its exit code: a program whose exit code a test chooses, for
// the calls that run a program and report how it ended.
inline constexpr wchar_t ExitWithCodeArgument[] = L"--vrn-exit-with";

// Both platforms: a copy of this test program started with this argument, a file name and more
// arguments writes those further arguments to that file (see above): what a started program reads
// back of the arguments it was given.
inline constexpr wchar_t WriteArgumentsArgument[] = L"--vrn-write-args";
