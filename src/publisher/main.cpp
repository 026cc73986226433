// mirel-publish: the studio's tool for keys, signed release channels and trust anchors.
#include <iostream>
#include <string>
#include <vector>

#include "publisher/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return mirel::publisher::runPublishTool(arguments, std::cout, std::cerr);
}
