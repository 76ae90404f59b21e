#include "app/run_app.hpp"
#include "shell/process_environment.hpp"
#include "shell/restart.hpp"
#include "update/program_trial.hpp"

int main(int, char** argv) {
  // Before anything else: the installer's trial run of a new version ends here.
  mv::update::answer_trial_run();
  mv::shell::end_children_of_replaced_image();
  mv::shell::start_with_process_environment(argv);
  mv::run_app();
}
