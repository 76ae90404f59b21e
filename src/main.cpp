#include "app/run_app.hpp"
#include "shell/process_environment.hpp"

int main(int, char** argv) {
  mv::shell::start_with_process_environment(argv);
  mv::run_app();
}
