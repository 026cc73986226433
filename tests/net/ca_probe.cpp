// Helper program for the project-CA tests: loads "ca.pem" beside itself and prints the
// result, then, when given a URL, requests it and prints "status <code>" or the error text.
#include <iostream>

#include "net/http_client.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  using namespace mirel::net;
  mirel::platform::prepareStandardStreams();
  std::cout << "load:" << loadProjectCa() << "\n";
  if (argc > 1) {
    HttpRequest request;
    request.url = argv[1];
    HttpResponse response;
    if (sendHttpRequest(request, response)) {
      std::cout << "status " << response.status << "\n";
    } else {
      std::cout << response.error << "\n";
    }
  }
  return 0;
}
