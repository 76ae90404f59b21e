#include "app/run_app.hpp"
#include "shell/process_environment.hpp"
#include "shell/restart.hpp"

int main(int, char** argv) {
  mv::shell::end_children_of_replaced_image();
  mv::shell::start_with_process_environment(argv);
  mv::run_app();
}
