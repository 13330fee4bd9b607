/*
 * Speaks the native rate-limit daemon's JSON envelope protocol and maps this system's device speed
 * policies onto the daemon's policy records. Decoders read replies leniently: a missing or null
 * member keeps its zero value, and a member of the wrong type fails the record. Encoders build
 * request text by hand in a fixed key order, passing numbers and opaque values through as their
 * JSON text. Every request goes through call, which checks size, envelope and status; probe,
 * snapshot and write are built on it, and Apply and Inspect both probe and take a snapshot before
 * anything else.
 */
#include "ratelimit/native_api.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "net/address.h"
#include "net/path.h"

namespace tl::ratelimit {
namespace {

using json::Lenient;
using Kind = json::Lenient::Kind;

// The shared error for a reply whose envelope or record has the wrong shape.
Error NativeInvalid() { return Error("netpolicy_invalid_response"); }

// --- decoding: a missing or null member is the zero value, a member of the
// wrong type fails the record.

bool Text(const Lenient& obj, std::string_view key, std::string& out) {
  Lenient v = obj.Get(key);
  // Absent and null both leave out as it was, which is the zero value only because the decoders
  // reset or default-construct their records first.
  if (v.IsNull()) return true;
  if (v.kind() != Kind::kString) return false;
  out = v.String();
  return true;
}

bool Flag(const Lenient& obj, std::string_view key, bool& out) {
  Lenient v = obj.Get(key);
  if (v.IsNull()) return true;
  if (v.kind() != Kind::kBool) return false;
  out = v.Bool();
  return true;
}

// Whole numbers from their text, so that no value passes through a double.
template <class T>
bool Whole(const Lenient& obj, std::string_view key, T& out) {
  Lenient v = obj.Get(key);
  if (v.IsNull()) return true;
  if (v.kind() != Kind::kNumber) return false;
  std::string t = v.NumberText();
  // A leading '-' is refused outright for unsigned targets such as revisions.
  if (std::is_unsigned_v<T> && !t.empty() && t[0] == '-') return false;
  auto [p, e] = std::from_chars(t.data(), t.data() + t.size(), out);
  // The whole text must be consumed and fit the type: "1e3" or "2.0" stop at the 'e' or '.', and a
  // value past the range gives result_out_of_range, so both fail rather than truncate.
  return e == std::errc() && p == t.data() + t.size();
}

bool IsObjectOrNull(const Lenient& v) { return v.IsObject() || v.IsNull(); }

// A null owner stands for an absent one and leaves both strings as they were; DecodeDevice below
// follows the same rule.
bool DecodeOwner(const Lenient& v, NativeOwner& out) {
  return IsObjectOrNull(v) && Text(v, "product", out.product) && Text(v, "instance", out.instance);
}

bool DecodeDevice(const Lenient& v, NativeDevice& out) {
  return IsObjectOrNull(v) && Text(v, "kind", out.kind) && Text(v, "value", out.value);
}

bool DecodeRateLimit(const Lenient& v, NativeRateLimit& out) {
  // Unlike owner and device, a rate limit must be an object; DecodePolicy deals with an absent or
  // null one before calling here.
  return v.IsObject() && Flag(v, "enabled", out.enabled) &&
         Whole(v, "uploadBitsPerSecond", out.uploadBitsPerSecond) &&
         Whole(v, "downloadBitsPerSecond", out.downloadBitsPerSecond);
}

// A value's JSON text with every number spelled as the input spelled it.
std::string Quote(const std::string& s) {
  // Serialises the string as a JSON string literal; ensure_ascii false keeps non-ASCII bytes as
  // they are, and the replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Rebuilds a value's compact JSON text from the parsed tree, using NumberText so that a number
// such as 1.50 or 18446744073709551615 keeps its exact spelling.
std::string Raw(const Lenient& v) {
  switch (v.kind()) {
    case Kind::kNull: return "null";
    case Kind::kBool: return v.Bool() ? "true" : "false";
    case Kind::kNumber: return v.NumberText();
    case Kind::kString: return Quote(v.String());
    case Kind::kArray: {
      std::string out = "[";
      for (const Lenient& item : v.Items()) {
        // Anything past the opening "[" means an item is already written, so a comma goes before
        // every item but the first.
        if (out.size() > 1) out += ',';
        out += Raw(item);
      }
      return out + "]";
    }
    case Kind::kObject: {
      std::string out = "{";
      std::vector<std::string> keys = v.Keys();
      std::vector<Lenient> items = v.Items();
      // Keys and values are paired by position, and the loop stops at the shorter list.
      for (size_t i = 0; i < keys.size() && i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += Quote(keys[i]) + ":" + Raw(items[i]);
      }
      return out + "}";
    }
  }
  // Reached only for a kind outside the switch, which then reads as null.
  return "null";
}

bool DecodePolicy(const Lenient& v, NativePolicy& out) {
  if (!v.IsObject()) return false;
  if (!Text(v, "id", out.id) || !DecodeOwner(v.Get("owner"), out.owner) ||
      !DecodeDevice(v.Get("device"), out.device) || !Text(v, "state", out.state)) {
    return false;
  }
  // emplace creates the rate limit before decoding, so a present rateLimit stays apart from an
  // absent one even when all its members are missing.
  if (Lenient rl = v.Get("rateLimit"); !rl.IsNull()) {
    if (!DecodeRateLimit(rl, out.rateLimit.emplace())) return false;
  }
  // A null quota counts as none.
  if (Lenient q = v.Get("quota"); !q.IsNull()) out.quota = Raw(q);
  return true;
}

// --- encoding, keys in wire order.

std::string EncodeOwner(const NativeOwner& o) {
  // Both members are always written, empty strings included.
  return R"({"product":)" + Quote(o.product) + R"(,"instance":)" + Quote(o.instance) + "}";
}

std::string EncodeDevice(const NativeDevice& d) {
  return R"({"kind":)" + Quote(d.kind) + R"(,"value":)" + Quote(d.value) + "}";
}

std::string EncodeRateLimit(const NativeRateLimit& r) {
  // to_string writes plain decimal digits, so the rates go out exactly as stored.
  return std::string(R"({"enabled":)") + (r.enabled ? "true" : "false") +
         R"(,"uploadBitsPerSecond":)" + std::to_string(r.uploadBitsPerSecond) +
         R"(,"downloadBitsPerSecond":)" + std::to_string(r.downloadBitsPerSecond) + "}";
}

// ,"rateLimit":...,"quota":... for whichever is present.
std::string EncodeLimits(const std::optional<NativeRateLimit>& rate, const std::optional<std::string>& quota) {
  // Each part begins with a comma because it always follows a member already written; a part that
  // is absent is left out rather than written as null.
  std::string out;
  if (rate) out += R"(,"rateLimit":)" + EncodeRateLimit(*rate);
  if (quota) out += R"(,"quota":)" + *quota;
  return out;
}

// Joins the encoded items with commas inside brackets; an empty vector gives "[]".
template <class T, class F>
std::string List(const std::vector<T>& items, F encode) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += encode(items[i]);
  }
  return out + "]";
}

// Both product and instance must equal kNativeOwner's; Apply and Inspect skip policies of any
// other owner.
bool Owned(const NativePolicy& p) { return p.owner == kNativeOwner; }

// The first step of Inspect and Apply.
Result<NativeSnapshot> ProbedSnapshot(const Context& ctx, const nativeRateLimitProvider& p) {
  // A failed probe returns its error unchanged, and no snapshot is requested.
  if (Status s = p.probe(ctx); !s) return Fail(s.error());
  return p.snapshot(ctx);
}

}  // namespace

bool DecodeNativeSnapshot(const Lenient& v, NativeSnapshot& out) {
  // Starts from an empty record so nothing from a reused out survives; on false, out may still
  // hold the members decoded before the failure.
  out = {};
  if (!v.IsObject() || !Whole(v, "schemaVersion", out.schemaVersion) || !Whole(v, "revision", out.revision)) {
    return false;
  }
  Lenient list = v.Get("policies");
  // A missing or null list is accepted; any other non-array fails the snapshot.
  if (!list.IsNull() && !list.IsArray()) return false;
  for (const Lenient& item : list.Items()) {
    // emplace_back adds the policy before it is decoded, so a failing policy is left in out as
    // well.
    if (!DecodePolicy(item, out.policies.emplace_back())) return false;
  }
  return true;
}

bool DecodeNativePlan(const Lenient& v, NativePlan& out) {
  out = {};
  if (!v.IsObject() || !Text(v, "id", out.id) || !Whole(v, "baseRevision", out.baseRevision) ||
      !Whole(v, "nextRevision", out.nextRevision)) {
    return false;
  }
  if (Lenient changes = v.Get("changes"); !changes.IsNull()) {
    if (!changes.IsArray()) return false;
    // emplace makes an empty vector even for "changes": [], so write can tell an empty list from a
    // missing one.
    auto& list = out.changes.emplace();
    for (const Lenient& c : changes.Items()) {
      NativeChange& change = list.emplace_back();
      // A null entry gives a change with an empty kind and device.
      if (!IsObjectOrNull(c) || !Text(c, "kind", change.kind) || !DecodeDevice(c.Get("device"), change.device)) {
        return false;
      }
    }
  }
  if (Lenient warnings = v.Get("warnings"); !warnings.IsNull()) {
    if (!warnings.IsArray()) return false;
    auto& list = out.warnings.emplace();
    // Warnings are kept as raw JSON text so that EncodeNativePlan can send them back unchanged,
    // whatever their shape.
    for (const Lenient& w : warnings.Items()) list.push_back(Raw(w));
  }
  return true;
}

std::string EncodeNativeMutation(const NativeMutation& m) {
  // Keys go out as expectedRevision, idempotencyKey, owner, policies; each policy carries its
  // device and then only the limits it has.
  return R"({"expectedRevision":)" + std::to_string(m.expectedRevision) + R"(,"idempotencyKey":)" +
         Quote(m.idempotencyKey) + R"(,"owner":)" + EncodeOwner(m.owner) + R"(,"policies":)" +
         List(m.policies, [](const NativePolicyInput& p) {
           return R"({"device":)" + EncodeDevice(p.device) + EncodeLimits(p.rateLimit, p.quota) + "}";
         }) +
         "}";
}

std::string EncodeNativePlan(const NativePlan& p) {
  std::string out = R"({"id":)" + Quote(p.id) + R"(,"baseRevision":)" + std::to_string(p.baseRevision) +
                    R"(,"nextRevision":)" + std::to_string(p.nextRevision);
  // Absent changes or warnings are left out rather than written as empty lists.
  if (p.changes) {
    out += R"(,"changes":)" + List(*p.changes, [](const NativeChange& c) {
             return R"({"kind":)" + Quote(c.kind) + R"(,"device":)" + EncodeDevice(c.device) + "}";
           });
  }
  // Warnings already hold JSON text, so they are spliced in as they are.
  if (p.warnings) out += R"(,"warnings":)" + List(*p.warnings, [](const std::string& w) { return w; });
  return out + "}";
}

std::string EncodeNativeSnapshot(const NativeSnapshot& s) {
  // Only the known members are written, with each quota as its stored JSON text.
  return R"({"schemaVersion":)" + std::to_string(s.schemaVersion) + R"(,"revision":)" +
         std::to_string(s.revision) + R"(,"policies":)" + List(s.policies, [](const NativePolicy& p) {
           return R"({"id":)" + Quote(p.id) + R"(,"owner":)" + EncodeOwner(p.owner) + R"(,"device":)" +
                  EncodeDevice(p.device) + EncodeLimits(p.rateLimit, p.quota) + R"(,"state":)" + Quote(p.state) +
                  "}";
         }) +
         "}";
}

nativeRateLimitProvider::nativeRateLimitProvider(std::string base_url, std::shared_ptr<const net::HttpClient> client,
                                                 std::shared_ptr<rateLimitRuntimeInspector> offload, Clock now)
    : base_url_(std::move(base_url)), client_(std::move(client)), offload_(std::move(offload)), now_(std::move(now)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  if (!client_) {
    client_ = std::make_shared<const net::HttpClient>(
        net::HttpClientOptions{.timeout = kNativeClientTimeout, .use_proxy = false});
  }
}

std::shared_ptr<nativeRateLimitProvider> NewNativeRateLimitProvider(std::string base_url) {
  // With no client passed, the constructor makes the default one; the offload state comes from the
  // system inspector.
  return std::make_shared<nativeRateLimitProvider>(std::move(base_url), nullptr,
                                                   std::make_shared<systemRateLimitRuntimeInspector>());
}

Result<Lenient> nativeRateLimitProvider::call(const Context& ctx, std::string_view method, std::string_view path,
                                              const std::optional<std::string>& body, bool want_data) const {
  // Every request carries the JSON content type, bodiless GETs included; the size check below
  // refuses any reply longer than kNativeMaxBody.
  net::HttpRequest req{.method = std::string(method),
                       .url = base_url_ + std::string(path),
                       .headers = {{"Content-Type", "application/json"}},
                       .body_limit = kNativeMaxBody + 1};
  if (body) req.body = *body;
  Result<net::HttpResponse> resp = client_->Do(ctx, req);
  if (!resp) return Fail(Error::Wrap("netpolicy_unavailable", resp.error()));
  if (resp->body.size() > kNativeMaxBody) return Fail("netpolicy_response_too_large");

  // The envelope is read before the status is looked at: a reply that is no
  // envelope is invalid whatever its status.
  Result<Lenient> v = Lenient::Parse(resp->body);
  if (!v || !IsObjectOrNull(*v)) return Fail(NativeInvalid());
  std::string status, code, message, field;
  // A status of the wrong type makes the reply invalid; a missing one leaves status empty, which
  // never counts as success.
  if (!Text(*v, "status", status)) return Fail(NativeInvalid());
  if (Lenient err = v->Get("error"); !err.IsNull()) {
    // "field" is read for the record's sake; no message uses it.
    if (!err.IsObject() || !Text(err, "code", code) || !Text(err, "message", message) || !Text(err, "field", field)) {
      return Fail(NativeInvalid());
    }
  }
  // Both a 2xx code and "success" are needed; for example, HTTP 200 with status "error" and no
  // error code fails as "netpolicy_status_200".
  if (resp->status >= 200 && resp->status <= 299 && status == "success") {
    // A caller that needs no data gets a null value, and data need not be present.
    if (!want_data) return Lenient();
    if (!v->Has("data")) return Fail(NativeInvalid());
    return v->Get("data");
  }
  // With an error code the text names it (code "stale" and message "x" give "netpolicy_stale: x");
  // without one, only the HTTP status is reported.
  if (!code.empty()) return Fail("netpolicy_" + code + ": " + message);
  return Fail("netpolicy_status_" + std::to_string(resp->status));
}

Status nativeRateLimitProvider::probe(const Context& ctx) const {
  auto caps = call(ctx, "GET", "/api/v1/system/capabilities", std::nullopt, true);
  if (!caps) return Fail(caps.error());
  std::string product, interface_version, engine;
  if (!IsObjectOrNull(*caps) || !Text(*caps, "product", product) ||
      !Text(*caps, "interfaceVersion", interface_version) || !Text(*caps, "engine", engine)) {
    return Fail(NativeInvalid());
  }
  // All three values must match exactly; a daemon of another product, interface or engine is
  // refused before health is asked.
  if (product != "tessalune-netpolicy" || interface_version != "1" || engine != "tessalune-native") {
    return Fail("netpolicy_incompatible_interface");
  }
  auto health = call(ctx, "GET", "/api/v1/system/health", std::nullopt, true);
  if (!health) return Fail(health.error());
  std::string state;
  if (!IsObjectOrNull(*health) || !Text(*health, "state", state)) return Fail(NativeInvalid());
  // Any state but "healthy", an empty one included, fails with the state in the text.
  if (state != "healthy") return Fail("netpolicy_unhealthy: " + state);
  return Ok();
}

Result<NativeSnapshot> nativeRateLimitProvider::snapshot(const Context& ctx) const {
  auto data = call(ctx, "GET", "/api/v1/policies", std::nullopt, true);
  if (!data) return Fail(data.error());
  NativeSnapshot s;
  if (!DecodeNativeSnapshot(*data, s)) return Fail(NativeInvalid());
  // The cap is checked after decoding, so an oversized list is decoded in full before it is
  // refused.
  if (s.policies.size() > kNativeMaxPolicies) return Fail("netpolicy_response_capacity_exceeded");
  return s;
}

NativeWriteResult nativeRateLimitProvider::write(const Context& ctx, const NativeMutation& m) const {
  // The request text is built once: it is the plan body and goes again, unchanged, inside the
  // apply body.
  const std::string request = EncodeNativeMutation(m);
  auto planned = call(ctx, "POST", "/api/v1/policies/plan", request, true);
  if (!planned) return {std::nullopt, Fail(planned.error())};
  NativePlan plan;
  if (!DecodeNativePlan(*planned, plan)) return {std::nullopt, Fail(NativeInvalid())};
  // A plan missing either list is not applied at all.
  if (!plan.changes || !plan.warnings) return {std::nullopt, Fail("netpolicy_incompatible_plan")};

  // The plan goes back with only its own keys, whatever else the reply had.
  auto applied = call(ctx, "POST", "/api/v1/policies/apply",
                      R"({"plan":)" + EncodeNativePlan(plan) + R"(,"request":)" + request + "}", true);
  if (!applied) return {std::nullopt, Fail(applied.error())};
  NativeSnapshot after;
  // Failures up to this point return no snapshot.
  if (!DecodeNativeSnapshot(*applied, after)) return {std::nullopt, Fail(NativeInvalid())};

  // The daemon keeps the applied change even when verify fails; the caller
  // gets the snapshot back so that it can compensate from its revision.
  auto verified = call(ctx, "POST", "/api/v1/policies/verify", EncodeNativeSnapshot(after), true);
  NativeSnapshot checked;
  // A verify reply that is not a snapshot counts as a failed verify, so after is still returned
  // with the error.
  if (verified && !DecodeNativeSnapshot(*verified, checked)) verified = Fail(NativeInvalid());
  if (!verified) {
    return {std::move(after), Fail("netpolicy_verification_failed: " + verified.error().text())};
  }
  return {std::move(after), Ok()};
}

NativeWriteResult nativeRateLimitProvider::replaceOwned(const Context& ctx, const NativeSnapshot& current,
                                                        const std::vector<NativePolicyInput>& inputs,
                                                        const std::string& key) const {
  // The write is tied to the revision of current and to kNativeOwner; the inputs are sent exactly
  // as given.
  return write(ctx, NativeMutation{.expectedRevision = current.revision,
                                   .idempotencyKey = key,
                                   .owner = kNativeOwner,
                                   .policies = inputs});
}

std::vector<NativePolicyInput> nativeRateLimitProvider::ownedInputs(const NativeSnapshot& s) {
  std::vector<NativePolicyInput> out;
  for (const NativePolicy& p : s.policies) {
    // Only owned policies are kept, each reduced to device, rate limit and quota, in snapshot
    // order.
    if (Owned(p)) out.push_back({p.device, p.rateLimit, p.quota});
  }
  return out;
}

std::string nativeRateLimitProvider::idempotencyKey(std::string_view mac) const {
  // Nanoseconds from the clock make each key differ with the time; for example,
  // "AA:BB:CC:DD:EE:01" at 1700 ns gives "tessalune-1700-AABBCCDDEE01".
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now_.Now().time_since_epoch()).count();
  std::string hex;
  for (char c : mac) {
    if (c != ':') hex += c;
  }
  return "tessalune-" + std::to_string(ns) + "-" + hex;
}

Status nativeRateLimitProvider::Apply(const Context& ctx, rateLimitTarget target,
                                      const models::DeviceSpeedPolicy& policy) {
  const std::string mac = net::NormalizeInventoryMAC(target.MAC);
  // Nothing is sent when the MAC does not normalise.
  if (mac.empty()) return Fail("netpolicy_validation_failed: stable MAC is required");
  NativeRateLimit rate{.enabled = true};
  // Mbit/s become bits/s by multiplying by 1,000,000 (10 gives 10,000,000), and the overflow
  // builtin refuses a speed whose product would not fit in 64 bits. A disabled policy skips this
  // check because its rate is never used.
  if (policy.enabled && (__builtin_mul_overflow(policy.upload_speed, int64_t{1000000}, &rate.uploadBitsPerSecond) ||
                         __builtin_mul_overflow(policy.download_speed, int64_t{1000000}, &rate.downloadBitsPerSecond))) {
    return Fail("netpolicy_validation_failed: rate limit is out of range");
  }
  auto current = ProbedSnapshot(ctx, *this);
  if (!current) return Fail(current.error());

  // The idempotency key is made once per Apply, from the normalised MAC.
  NativeMutation m{.expectedRevision = current->revision, .idempotencyKey = idempotencyKey(mac), .owner = kNativeOwner};
  bool matched = false;
  for (const NativePolicy& p : current->policies) {
    if (!Owned(p)) continue;
    NativePolicyInput in{p.device, p.rateLimit, p.quota};
    // Stored values are compared after the same normalisation, and every owned policy of the MAC
    // is changed, not only the first.
    if (net::NormalizeInventoryMAC(p.device.value) == mac) {
      matched = true;
      if (policy.enabled) {
        in.rateLimit = rate;
      } else if (!in.quota) {
        continue;
      } else {
        in.rateLimit.reset();
      }
    }
    m.policies.push_back(std::move(in));
  }
  // An enabled policy with no owned entry for the MAC is added as a new one without a quota.
  if (policy.enabled && !matched) m.policies.push_back({.device = {"mac", mac}, .rateLimit = rate});
  // The count covers the kept owned policies and any addition, and it is checked only after the
  // probe and snapshot.
  if (m.policies.size() > kNativeMaxPolicies) return Fail("netpolicy_capacity_exceeded");
  // The applied snapshot is dropped; only the outcome is returned.
  return write(ctx, m).status;
}

// Worked numbers: 1,500,000 gives quotient 1 plus 1 for the remainder, so 2; 1,000,000 gives
// exactly 1; a negative rate gives 0.
int64_t nativeMbitCeil(int64_t bits_per_second) {
  if (bits_per_second <= 0) return 0;
  // Quotient plus one: adding the divisor first would overflow near the top.
  return bits_per_second / 1000000 + (bits_per_second % 1000000 != 0 ? 1 : 0);
}

Result<rateLimitProviderObservation> nativeRateLimitProvider::Inspect(const Context& ctx, rateLimitTarget target) {
  auto current = ProbedSnapshot(ctx, *this);
  if (!current) return Fail(current.error());
  rateLimitProviderObservation obs;
  // A MAC that does not normalise matches nothing, not the first stored
  // value that fails to normalise too.
  const std::string mac = net::NormalizeInventoryMAC(target.MAC);
  for (const NativePolicy& p : current->policies) {
    // Policies of other owners never show up here, even for the same MAC.
    if (mac.empty() || !Owned(p) || net::NormalizeInventoryMAC(p.device.value) != mac) continue;
    obs.Configured = true;
    // An "effective" policy is both loaded and verified; any other state leaves both false.
    obs.Loaded = p.state == "loaded" || p.state == "effective";
    obs.Verified = p.state == "effective";
    // A disabled or missing rate limit leaves obs.Policy at its default.
    if (p.rateLimit && p.rateLimit->enabled) {
      obs.Policy = {.enabled = true,
                    .upload_speed = nativeMbitCeil(p.rateLimit->uploadBitsPerSecond),
                    .download_speed = nativeMbitCeil(p.rateLimit->downloadBitsPerSecond)};
    }
    // Only the first owned match is reported.
    break;
  }
  if (offload_) {
    // The offload state is set only when an inspector exists and returns a value; otherwise it
    // keeps its default.
    if (auto offload = offload_->Offload(ctx)) obs.Offload = *offload;
  }
  return obs;
}

ProviderCheck nativeProviderCapability(const Context& ctx, const ProviderEnv& env) {
  bool present = false;
  // The program files are looked up under env.root, so a non-empty root redirects the check.
  for (const char* p : kNativeProgramPaths) {
    if (net::Exists(env.root + p)) {
      present = true;
      break;
    }
  }
  // The default client and no offload inspector: only the probe runs.
  Status probe = nativeRateLimitProvider(env.native_base_url, nullptr, nullptr).probe(ctx);
  // A daemon that answers counts as installed and available even when neither program file exists.
  if (probe) return {true, true, ""};
  // Incompatibility is recognised from the error text, so any probe error containing
  // "incompatible" is reported as interface_not_supported, with installed taken from the file
  // check.
  if (probe.error().text().find("incompatible") != std::string::npos) {
    return {present, false, "interface_not_supported"};
  }
  // A daemon that does not answer is reported according to whether a program file exists.
  if (!present) return {false, false, "dependency_not_installed"};
  return {true, false, "engine_unavailable"};
}

}  // namespace tl::ratelimit
