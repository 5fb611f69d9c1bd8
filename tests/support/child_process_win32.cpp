// Children on Windows: CreateProcess with the console on an anonymous pipe,
// in a process group of its own so that a Ctrl+Break reaches it alone.
#include "tests/support/child_process.h"

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "tests/support/poll_until.h"

namespace sim_testing {

using namespace std::chrono_literals;

namespace {

// One argument as the C runtime's parser reads it back; in quotes only where
// it needs them, as a person types it, since a program that reads its raw
// command line (WinMain's) sees the quotes.
std::string quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

HANDLE handleOf(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The pipe's write end is inheritable only while one child starts, so that no
// other child started at the same time holds it open.
std::mutex spawning;

}  // namespace

namespace {

// One process with its standard output (and standard error, when asked) on a
// new pipe; application null: the first word of commandLine names it.
Child start(const char* application, std::string commandLine, bool withStandardError, DWORD flags) {
    std::lock_guard lock(spawning);
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 1 << 16)) throw std::runtime_error("pipe");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = writeEnd;
    startup.hStdError = withStandardError ? writeEnd : nothing;
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessA(application, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                   &startup, &started);
    const DWORD error = GetLastError();
    CloseHandle(writeEnd);
    CloseHandle(nothing);
    if (!ok) {
        CloseHandle(readEnd);
        throw std::runtime_error("cannot start " + commandLine + ": Windows error " + std::to_string(error));
    }
    CloseHandle(started.hThread);
    return Child{reinterpret_cast<std::intptr_t>(started.hProcess), started.dwProcessId,
                 reinterpret_cast<std::intptr_t>(readEnd)};
}

}  // namespace

RunResult runShell(const std::string& command, std::chrono::milliseconds limit) {
    Child shell;
    try {
        shell = start(nullptr, "cmd.exe /c " + command, false, 0);
    } catch (const std::runtime_error&) {
        return RunResult{};
    }
    return collectRun(shell, limit, killChild);
}

Child spawnProgram(const std::string& program, const std::vector<std::string>& arguments, bool withStandardError) {
    std::string commandLine = quoted(program);
    for (const std::string& argument : arguments) commandLine += " " + quoted(argument);
    return start(program.c_str(), commandLine, withStandardError, CREATE_NEW_PROCESS_GROUP);
}

bool signalChild(const Child& child, int number) {
    // Other signal numbers have no counterpart here and give false.
    return (number == SIGINT || number == SIGTERM) &&
           GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(child.id)) != 0;
}

// Exit code 137 matches what the POSIX side reports for SIGKILL.
void killChild(const Child& child) { TerminateProcess(handleOf(child.process), 128 + 9); }

std::optional<int> waitForChildExit(const Child& child, std::chrono::milliseconds limit) {
    // On a timeout the handle stays open, so the caller can wait again or kill the child. After a
    // success it is closed and must not be used again.
    if (WaitForSingleObject(handleOf(child.process), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(handleOf(child.process), &status);
    CloseHandle(handleOf(child.process));
    return static_cast<int>(status);
}

// Anonymous pipes cannot be waited on: what they hold is looked at in steps.
std::ptrdiff_t readOutput(std::intptr_t output, char* buffer, std::size_t size, std::chrono::milliseconds limit) {
    DWORD available = 0;
    bool broken = false;
    const auto holdsBytes = [&] {
        broken = !PeekNamedPipe(handleOf(output), nullptr, 0, nullptr, &available, nullptr);
        return broken || available > 0;
    };
    if (!testing_support::pollUntil(holdsBytes, limit, 5ms)) return 0;
    if (broken) return -1;
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, available));
    return ReadFile(handleOf(output), buffer, wanted, &got, nullptr) && got > 0 ? got : -1;
}

void closeOutput(std::intptr_t output) { CloseHandle(handleOf(output)); }

}  // namespace sim_testing
