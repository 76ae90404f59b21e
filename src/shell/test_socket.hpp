#pragma once
// Test builds only: a socket that runs a script in a window's page and answers its JSON value.
// One JSON object per line, {"window":"<label>","script":"<async function body>"}; answers
// {"ok":true,"value":...} or {"ok":false,"error":"..."}.
#ifdef MV_TEST_HOOKS
#include <filesystem>

#include "shell/gtk_shell.hpp"

namespace mv::shell {

void start_test_socket(GtkShell& shell, const std::filesystem::path& path);

}  // namespace mv::shell
#endif
