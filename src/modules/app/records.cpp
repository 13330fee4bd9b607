/*
 * Maps the app area's records to and from JSON objects. Each FromJSON reads the listed keys
 * through one ObjectReader chain and returns the reader's status once at the end. Each to_json
 * writes the members through one ObjectWriter chain. The check request uses the camel-case key
 * "checkRunning", while AppInstalled keeps snake-case keys such as "description_en".
 */
#include "modules/app/records.h"

#include "json/record.h"

namespace tl::app {

Status FromJSON(const json::Value& v, AppCheckRequest& r) {
  json::ObjectReader in(v);
  in.Get("checkRunning", r.check_running).Get("name", r.name);
  return in.status();
}

Status FromJSON(const json::Value& v, AppInstallRequest& r) {
  json::ObjectReader in(v);
  in.Get("name", r.name);
  return in.status();
}

Status FromJSON(const json::Value& v, AppInstalled& r) {
  json::ObjectReader in(v);
  // "time" is read like any other key here, though for listed apps the header gives it as each
  // file's modification time.
  in.Get("arch", r.arch)
      .Get("author", r.author)
      .Get("depends", r.depends)
      .Get("description", r.description)
      .Get("description_en", r.description_en)
      .Get("entry", r.entry)
      .Get("name", r.name)
      .Get("release", r.release)
      .Get("tags", r.tags)
      .Get("time", r.time)
      .Get("title", r.title)
      .Get("title_en", r.title_en)
      .Get("version", r.version)
      .Get("website", r.website);
  return in.status();
}

void to_json(json::Value& v, const AppCheckRequest& r) {
  json::ObjectWriter(v).OmitEmpty("checkRunning", r.check_running).OmitEmpty("name", r.name);
}

void to_json(json::Value& v, const AppInstallRequest& r) { json::ObjectWriter(v).OmitEmpty("name", r.name); }

void to_json(json::Value& v, const AppCheckResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("name", r.name).OmitEmpty("status", r.status);
}

void to_json(json::Value& v, const AppInstalled& r) {
  // arch, depends and tags are written through Field rather than OmitEmpty, unlike every other
  // member of this record.
  json::ObjectWriter(v)
      .Field("arch", r.arch)
      .OmitEmpty("author", r.author)
      .Field("depends", r.depends)
      .OmitEmpty("description", r.description)
      .OmitEmpty("description_en", r.description_en)
      .OmitEmpty("entry", r.entry)
      .OmitEmpty("name", r.name)
      .OmitEmpty("release", r.release)
      .Field("tags", r.tags)
      .OmitEmpty("time", r.time)
      .OmitEmpty("title", r.title)
      .OmitEmpty("title_en", r.title_en)
      .OmitEmpty("version", r.version)
      .OmitEmpty("website", r.website);
}

}  // namespace tl::app
