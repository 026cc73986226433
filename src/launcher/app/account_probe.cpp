#include "launcher/app/account_probe.h"

#include "launcher/account/account_client.h"
#include "launcher/controller/events.h"

namespace mirel::launcher {

AccountServiceStatus checkAccountService(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  AccountServiceStatus status;
  if (url.empty()) {
    status.text = "Anmelde-Dienst nicht eingerichtet";
    status.code = kNoLogin.code;
    return status;
  }
  const Result<AccountReply> reply = accountRequest("GET", url + "/health", "");
  status.online = reply.ok() && reply.value.status == 200;
  if (status.online) {
    status.text = "Anmelde-Dienst erreichbar";
  } else if (!reply.ok()) {
    status.text = reply.message;
    status.code = reply.code;
  } else {
    status.text = "Anmelde-Dienst antwortet nicht (" + std::to_string(reply.value.status) + ")";
    status.code = kErrorHttp;
  }
  return status;
}

void probeAccountService(LauncherApp& app, const std::string& url) {
  const AccountServiceStatus status = checkAccountService(url);
  postToUi(app, makeServiceEvent(status.online, status.text, status.code));
  app.probeRunning.store(false);
}

void startAccountProbe(LauncherApp& app) {
  if (app.demoMode) {
    // Demo mode asks nobody; its status line still resolves.
    postToUi(app, makeServiceEvent(true, "Anmelde-Dienst erreichbar", ""));
    return;
  }
  if (app.probeRunning.exchange(true)) return;
  const std::string url = app.controller.snapshot().settings.accountServiceUrl;
  app.probeThread.start([&app, url] { probeAccountService(app, url); },
                        [&app](const std::string&) { app.probeRunning.store(false); });
}

}  // namespace mirel::launcher
