// The update manager's result library: a program started by the update manager learns the
// client application it runs for and hands its result back.
//
// Here the runner `tovik` stands for the update manager. It starts the program with
// TOVIK_CLIENT_APP_PATH (the client application) and TOVIK_RESULT_FD (the writing end of a pipe
// it reads) in the environment; without them the program was not started by the runner.
#pragma once

#include <cstdint>

extern "C" {

// 1: `path` holds the client application's path, zero-terminated; 0 with `length` set to the
// length the path needs (terminator excluded): `path` was too small; -1: not started by the
// runner. On entry `length` is the size of `path`.
int TovikGetClientAppPath(std::uint32_t* length, char* path);

// Hands `code` and `message` (may be null) to the runner: 1 when written, 0 otherwise.
int TovikSetInstallerResults(int code, const char* message);
}

// The environment the runner sets for the program it starts.
inline constexpr const char* kTovikClientAppPathVariable = "TOVIK_CLIENT_APP_PATH";
inline constexpr const char* kTovikResultFdVariable = "TOVIK_RESULT_FD";
