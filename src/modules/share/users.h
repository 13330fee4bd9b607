// Share users: the user sections of the sharing package "cordashe", each a
// name and the password the sharing service checks. The password is stored
// as given (the service needs it in clear), is never read back, and travels
// only inside the batch on uci's standard input. Writes hold the package's
// lock from the read of the section positions to the commit.
//
//   share::user::Service svc(store, uci);
//   Status s = svc.Create(ctx, {.user_name = "alice", .password = "secret"});
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/share/records.h"
#include "ports/uci_writer.h"

namespace tl::share::user {

inline constexpr size_t kMaxBytes = 15;  // user names and passwords

inline constexpr std::string_view kPasswordTooLong = "the password must be less than 15 characters";
inline constexpr std::string_view kUsernameTooLong = "the username must be less than 15 characters";
inline constexpr std::string_view kLowercaseFirst = "invalid username, should begin with lowercase letter";
inline constexpr std::string_view kUserAlreadyExist = "user already exist";
inline constexpr std::string_view kUserNotFound = "user not found";

struct CreateInput {
  std::string user_name;
  std::string password;
};
struct UpdateInput {
  std::string user_name;
  std::string password;
};
struct DeleteInput {
  std::string user_name;
};

class Store {
 public:
  virtual ~Store() = default;
  // Each write is one batch ending in "commit cordashe", followed by the
  // sharing service's reload; the reload's failure is the outcome.
  virtual Status CreateUser(const Context& ctx, size_t index, const CreateInput& in) = 0;
  virtual Status DeleteUser(const Context& ctx, size_t index) = 0;
  // Every user section in file order with its last "username" ("" when
  // missing); positions in this list address the sections. Re-reads the
  // package; its load failure unchanged.
  virtual Result<std::vector<ShareUserInfo>> ReadUsers(const Context& ctx) = 0;
  virtual Status UpdateUser(const Context& ctx, size_t index, std::string_view password) = 0;
};

class Service {
 public:
  // uci gives the package lock only.
  Service(Store& store, ports::UciWriter& uci) : store_(store), uci_(uci) {}

  Status Create(const Context& ctx, const CreateInput& in);
  Status Delete(const Context& ctx, const DeleteInput& in);
  // Sets the password of the first user of that name, or creates the user.
  Status Ensure(const Context& ctx, const CreateInput& in);
  // The users with a name, "userName" only.
  Result<std::vector<ShareUserInfo>> List(const Context& ctx);
  Status Update(const Context& ctx, const UpdateInput& in);

 private:
  Store& store_;
  ports::UciWriter& uci_;
};

// The batch lines of each write (uci batch syntax, values quoted).
std::vector<std::string> CreateUserLines(size_t index, const CreateInput& in);
std::vector<std::string> UpdateUserLines(size_t index, std::string_view password);
std::vector<std::string> DeleteUserLines(size_t index);

}  // namespace tl::share::user
