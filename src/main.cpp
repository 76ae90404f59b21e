#include "app/run_app.hpp"

int main() { mv::run_app(); }
