#include "peers/account_routes.h"

namespace twk::peers {

void install_account_routes(Peer& peer) {
  const std::string page = peer.origin() + "/verify";
  peer.always(
      "POST", "/api/auth/device/init",
      Reply::json(200, R"({"device_code":"peer-code","verification_uri":")" + page + R"(","poll_interval":1})"));
  peer.always("GET", "/api/auth/device/check",
              Reply::json(200, std::string(R"({"status":"authenticated","token":")") + kAccountToken + "\"}"));
  peer.always("GET", "/api/credits",
              Reply::json(200, R"({"credits":120,"credits_total":500,"email":"ann@example.test","name":"Ann"})"));
  peer.always("GET", "/api/modes", Reply::json(200, R"({"modes":[{"id":"m1","label":"Tone","prompt":"Be kind."}]})"));
  peer.always("POST", "/api/modes", Reply::json(201, R"({"id":"m2"})"));
  peer.always("PATCH", "/api/modes", Reply::json(200, R"({"id":"m1"})"));
  peer.always("DELETE", "/api/modes", Reply::empty(204));
  peer.always("GET", "/api/shortcuts",
              Reply::json(200, R"({"shortcuts":[{"hotkey":"Ctrl+Alt+F","id":"s1","mode":"fix"}]})"));
  peer.always("POST", "/api/shortcuts", Reply::empty(204));
  peer.always("GET", "/api/workflows", Reply::json(200, R"({"workflows":[]})"));
  peer.always("GET", "/api/sync", Reply::json(200, R"({"modes":"1","shortcuts":"1","workflows":"1"})"));
  peer.always("POST", "/api/feedback", Reply::json(200, "{}"));
  peer.always("POST", "/api/nps", Reply::json(200, "{}"));
  peer.always("POST", "/api/events", Reply::json(200, "{}"));
}

}  // namespace twk::peers
