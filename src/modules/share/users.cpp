/*
 * Validates share-user requests and turns them into uci batch lines that the Store runs. Each
 * write validates its input, takes the package lock, reads the user sections, finds its target by
 * name and addresses it by position as "@user[i]". The lock lives until the method returns, so it
 * covers the store's write and keeps the read positions valid. List reads without the lock and
 * drops nameless sections.
 */
#include "modules/share/users.h"

#include <optional>

#include "core/text.h"
#include "exec/shell.h"
#include "modules/share/rules.h"

namespace tl::share::user {
namespace {

// The first byte read as a Latin-1 character: a-z, µ, ß..ö and ø..ÿ are
// lower-case letters.
bool LowercaseFirst(std::string_view name) {
  // Reads name[0] unguarded; every caller has already refused an empty name through CheckLengths.
  auto b = static_cast<unsigned char>(name[0]);
  return (b >= 'a' && b <= 'z') || b == 0xB5 || (b >= 0xDF && b != 0xF7);
}

bool Reserved(std::string_view name) { return name == "users" || name == "everyone"; }

// The first three rules of every create, update and ensure.
Status CheckLengths(std::string_view name, std::string_view password) {
  // The order fixes the message: an empty field reports param missing first, and with a 16-byte
  // name and a 16-byte password the password error wins. 15 bytes still passes.
  if (name.empty() || password.empty()) return Fail(std::string(kParamMissing));
  if (password.size() > kMaxBytes) return Fail(std::string(kPasswordTooLong));
  if (name.size() > kMaxBytes) return Fail(std::string(kUsernameTooLong));
  return Ok();
}

Status ValidateCreate(const CreateInput& in) {
  if (Status s = CheckLengths(in.user_name, in.password); !s) return s;
  // "root" is refused only on create and ensure; the reserved names are refused on every route.
  if (Reserved(in.user_name) || in.user_name == "root") return Fail(std::string(kInvalidUsername));
  if (!LowercaseFirst(in.user_name)) return Fail(std::string(kLowercaseFirst));
  // LowercaseFirst runs first to pick its own message: "Bob" gets kLowercaseFirst, while "b!ob"
  // passes it and fails here with kInvalidUsername.
  if (!ValidShareName(in.user_name)) return Fail(std::string(kInvalidUsername));
  if (HasControlByte(in.password)) return Fail(std::string(kInvalidPassword));
  return Ok();
}

// With duplicate names, the first section in file order is the one updated or deleted.
std::optional<size_t> FirstNamed(const std::vector<ShareUserInfo>& users, std::string_view name) {
  for (size_t i = 0; i < users.size(); ++i) {
    if (users[i].user_name == name) return i;
  }
  return std::nullopt;
}

// Index 2 gives "@user[2]", the third user section.
std::string Selector(size_t index) { return "@user[" + std::to_string(index) + "]"; }

}  // namespace

Status Service::Create(const Context& ctx, const CreateInput& in) {
  if (Status s = ValidateCreate(in); !s) return s;
  ports::PackageLock held = uci_.Lock(kPackage);
  auto users = store_.ReadUsers(ctx);
  if (!users) return Fail(users.error());
  if (FirstNamed(*users, in.user_name)) return Fail(std::string(kUserAlreadyExist));
  // The count of all sections, nameless ones included, is the index the appended section will get.
  return store_.CreateUser(ctx, users->size(), in);
}

Status Service::Ensure(const Context& ctx, const CreateInput& in) {
  if (Status s = ValidateCreate(in); !s) return s;
  ports::PackageLock held = uci_.Lock(kPackage);
  auto users = store_.ReadUsers(ctx);
  if (!users) return Fail(users.error());
  // An existing name gets only its password replaced; otherwise the user is appended as in Create.
  if (auto at = FirstNamed(*users, in.user_name)) return store_.UpdateUser(ctx, *at, in.password);
  return store_.CreateUser(ctx, users->size(), in);
}

Status Service::Update(const Context& ctx, const UpdateInput& in) {
  if (Status s = CheckLengths(in.user_name, in.password); !s) return s;
  if (Reserved(in.user_name)) return Fail(std::string(kInvalidUsername));
  if (!LowercaseFirst(in.user_name)) return Fail(std::string(kLowercaseFirst));
  // Beyond the reserved and first-letter rules the name is checked only for control bytes, and it
  // must still match an existing user below.
  if (HasControlByte(in.user_name)) return Fail(std::string(kInvalidUsername));
  if (HasControlByte(in.password)) return Fail(std::string(kInvalidPassword));
  ports::PackageLock held = uci_.Lock(kPackage);
  auto users = store_.ReadUsers(ctx);
  if (!users) return Fail(users.error());
  auto at = FirstNamed(*users, in.user_name);
  if (!at) return Fail(std::string(kUserNotFound));
  return store_.UpdateUser(ctx, *at, in.password);
}

Status Service::Delete(const Context& ctx, const DeleteInput& in) {
  // Delete needs no password; only an empty or reserved name is refused before the lookup.
  if (in.user_name.empty()) return Fail(std::string(kParamMissing));
  if (Reserved(in.user_name)) return Fail(std::string(kInvalidUsername));
  ports::PackageLock held = uci_.Lock(kPackage);
  auto users = store_.ReadUsers(ctx);
  if (!users) return Fail(users.error());
  auto at = FirstNamed(*users, in.user_name);
  if (!at) return Fail(std::string(kUserNotFound));
  return store_.DeleteUser(ctx, *at);
}

Result<std::vector<ShareUserInfo>> Service::List(const Context& ctx) {
  // A read-only path, so no package lock is taken.
  auto users = store_.ReadUsers(ctx);
  if (!users) return Fail(users.error());
  std::vector<ShareUserInfo> out;
  for (const ShareUserInfo& u : *users) {
    // The password is blanked, so to_json leaves it out.
    if (!u.user_name.empty()) out.push_back({.password = "", .user_name = u.user_name});
  }
  return out;
}

std::vector<std::string> CreateUserLines(size_t index, const CreateInput& in) {
  const std::string s = Selector(index);
  // The selector is computed from the count before "add" appends the section, so it names the new
  // section in the following set lines.
  return {
      "add cordashe user ",
      "set cordashe." + s + "=user",
      "set cordashe." + s + ".username=" + exec::ShellQuote(in.user_name),
      "set cordashe." + s + ".password=" + exec::ShellQuote(in.password),
      "commit cordashe",
  };
}

std::vector<std::string> UpdateUserLines(size_t index, std::string_view password) {
  // Only the password option changes; the section's username stays as stored.
  return {"set cordashe." + Selector(index) + ".password=" + exec::ShellQuote(password), "commit cordashe"};
}

std::vector<std::string> DeleteUserLines(size_t index) {
  // Deleting a section shifts the positions of later user sections, which is why each write
  // re-reads the positions under the lock.
  return {"del cordashe." + Selector(index), "commit cordashe"};
}

}  // namespace tl::share::user
