// mirel-publish: the studio's tool for keys, signed release channels and trust anchors.
#include <iostream>
#include <string>
#include <vector>

#include "platform/program_start.h"
#include "publisher/cli.h"

int main(int argc, char** argv) {
  mirel::platform::prepareStandardStreams();
  std::vector<std::string> arguments = mirel::platform::commandLineArguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return mirel::publisher::runPublishTool(arguments, std::cout, std::cerr);
}
