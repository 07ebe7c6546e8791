#pragma once
#include <string>
#include <vector>

namespace qxv::cli {

// One function per subcommand, each in a file of its own: the arguments after
// the subcommand's name in, the exit status out. Usage errors are thrown as
// UsageError; everything else is reported by the command itself.
int RunCommand(const std::vector<std::string>& args);
int CheckCommand(const std::vector<std::string>& args);
int CommentCommand(const std::vector<std::string>& args);
int VerifyCommand(const std::vector<std::string>& args);
int EncryptCommand(const std::vector<std::string>& args);
int DecryptCommand(const std::vector<std::string>& args);
int ListCommand(const std::vector<std::string>& args);
int TestCommand(const std::vector<std::string>& args);
int InfoCommand(const std::vector<std::string>& args);
int KeygenCommand(const std::vector<std::string>& args);
int KeysCommand(const std::vector<std::string>& args);

}  // namespace qxv::cli
