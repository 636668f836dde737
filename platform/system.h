#pragma once
// What the program asks of the system beyond its files: where it is, where
// a player's files and settings go, its command line, its console, the local
// time and its environment. One of system.cpp (POSIX systems) and
// windows/system.cpp is built.
#include <ctime>
#include <string>
#include <vector>

namespace varko {

// Where an installed game keeps its data. On POSIX systems in a share/
// folder beside the program's bin/; on Windows in DATA\ beside the program,
// and a portable.txt there keeps the player's files beside it too.
enum class InstallLayout { kShareBesideBin, kDataBesideProgram };
extern const InstallLayout kInstallLayout;

// The program's own file, links followed; empty when the system will not say.
std::string program_file_path();

// Where an installed game keeps the player's files: $XDG_DATA_HOME/varko,
// else ~/.local/share/varko; on Windows %APPDATA%\VARKO II. Throws
// std::runtime_error when the system names no such folder.
std::string player_files_folder();

// The folder of the player's own settings (varko.ini): $XDG_CONFIG_HOME/varko,
// else ~/.config/varko; on Windows %APPDATA%\VARKO II. Empty when none.
std::string player_settings_folder();

// That folder as --help names it to a player of this system.
#ifdef _WIN32
#define VARKO_SETTINGS_FOLDER_HELP "%APPDATA%\\VARKO II"
#else
#define VARKO_SETTINGS_FOLDER_HELP "$XDG_CONFIG_HOME/varko (or ~/.config/varko)"
#endif

// The command line as UTF-8 text: Windows hands main() its ANSI code page.
std::vector<std::string> program_arguments(int argc, char** argv);

// Gives a program without a console of its own (a Windows GUI program) the
// console it was started from for stdout and stderr, where these lead
// nowhere, and has that console show UTF-8; started from the desktop, where
// there is none, what goes to stderr is kept for end_program. Elsewhere
// nothing to do.
void attach_console();

// A fatal error at start-up, on stderr.
void report_fatal_error(const std::string& text);

// The program's last call, with its exit status: a Windows program that
// fails with nobody to read its stderr shows what it said there in a message
// box; the console gets its code page back. Returns `status`.
int end_program(int status);

// The local time of `when`, safe from any thread.
std::tm local_time(std::time_t when);

// Sets an environment variable unless it is set already.
void set_environment_default(const char* name, const char* value);

}  // namespace varko
