/*
 * Writes a registration body key by key, without a JsonFields list as Response has, so a field
 * added to Request is sent only once it is written here too.
 */
#include "remote/discovery_client/records.hpp"

namespace dbpg::remote::discovery_client {

void WriteJson(wire::types::JsonWriter& w, const Request& r) {
  w.BeginObject();
  w.Key("front_url");
  w.String(r.FrontURL);
  w.Key("back_url");
  w.String(r.BackURL);
  w.Key("version");
  w.String(r.Version);
  w.Key("name");
  w.String(r.Name);
  w.Key("display_name");
  w.String(r.DisplayName);
  w.Key("type");
  w.String(r.Type);
  if (r.RoleModel) {
    w.Key("role_model");
    wire::types::WriteJson(w, *r.RoleModel);
  }
  w.EndObject();
}

}  // namespace dbpg::remote::discovery_client
