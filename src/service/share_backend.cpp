/*
 * Serves the sharing area through three use-case services: users, shared folders and the WebDAV
 * and Samba protocol settings. Each method asks the stores factory for a fresh ShareStores value
 * and builds a temporary service over references into it. The two list reads unwrap the service
 * result and fill the response by hand. The config reads go through WrapResult, and every write
 * goes through NormalReply.
 */
#include "service/share_backend.h"

#include "ports/uci_writer.h"
#include "service/replies.h"

namespace tl::service {
namespace {

// Create and update take the same request type and both go through this copy. A request field that
// is not listed here never reaches the folder service.
share::folder::CreateInput FolderInput(const share::ShareServiceCreateRequest& q) {
  return {.name = q.name, .path = q.path, .samba = q.samba, .webdav = q.webdav, .users = q.users};
}

}  // namespace

// The system UCI writer is made once, when this backend is constructed, and handed to
// DefaultShareStores. Each request then uses whatever stores that factory returns.
ShareBackend::ShareBackend() : ShareBackend(share::DefaultShareStores(ports::NewSystemUciWriter())) {}

Result<share::ShareUserListResponse> ShareBackend::GetShareUserList(const Context& ctx) {
  // st lives only for this call, and the service holds references into it (*st.users, *st.uci).
  // The service is therefore a temporary that is used and dropped within the one expression.
  share::ShareStores st = stores_();
  auto users = share::user::Service(*st.users, *st.uci).List(ctx);
  // A failed listing gives back only its error; there is no partial list.
  if (!users) return Fail(users.error());
  share::ShareUserListResponse r;
  // The result member is filled only after a successful listing, by moving the users into it.
  r.result.emplace().users = std::move(*users);
  return r;
}

Result<json::SDKNormalResponse> ShareBackend::PostShareUserCreate(const Context& ctx,
                                                                  const share::ShareUserCreateRequest& q) {
  share::ShareStores st = stores_();
  // Only the name and password are passed on from the request.
  return NormalReply(
      share::user::Service(*st.users, *st.uci).Create(ctx, {.user_name = q.user_name, .password = q.password}));
}

Result<json::SDKNormalResponse> ShareBackend::PostShareUserUpdate(const Context& ctx,
                                                                  const share::ShareUserCreateRequest& q) {
  share::ShareStores st = stores_();
  // Update reuses the create request type and passes the same two fields as create.
  return NormalReply(
      share::user::Service(*st.users, *st.uci).Update(ctx, {.user_name = q.user_name, .password = q.password}));
}

Result<json::SDKNormalResponse> ShareBackend::PostShareUserDelete(const Context& ctx,
                                                                  const share::ShareUserDeleteRequest& q) {
  share::ShareStores st = stores_();
  // Deleting a user needs only the user name.
  return NormalReply(share::user::Service(*st.users, *st.uci).Delete(ctx, {.user_name = q.user_name}));
}

Result<share::ShareServiceListResponse> ShareBackend::GetShareServiceList(const Context& ctx) {
  share::ShareStores st = stores_();
  // The folder service needs a third store, the paths store, besides the folder and UCI stores.
  auto shares = share::folder::Service(*st.folders, *st.uci, *st.paths).List(ctx);
  if (!shares) return Fail(shares.error());
  share::ShareServiceListResponse r;
  r.result.emplace().services = std::move(*shares);
  return r;
}

Result<json::SDKNormalResponse> ShareBackend::PostShareServiceCreate(const Context& ctx,
                                                                     const share::ShareServiceCreateRequest& q) {
  share::ShareStores st = stores_();
  return NormalReply(share::folder::Service(*st.folders, *st.uci, *st.paths).Create(ctx, FolderInput(q)));
}

Result<json::SDKNormalResponse> ShareBackend::PostShareServiceUpdate(const Context& ctx,
                                                                     const share::ShareServiceCreateRequest& q) {
  share::ShareStores st = stores_();
  return NormalReply(share::folder::Service(*st.folders, *st.uci, *st.paths).Update(ctx, FolderInput(q)));
}

Result<json::SDKNormalResponse> ShareBackend::PostShareServiceDelete(const Context& ctx,
                                                                     const share::ShareServicDeleteRequest& q) {
  share::ShareStores st = stores_();
  // A folder share is deleted by its name alone.
  return NormalReply(share::folder::Service(*st.folders, *st.uci, *st.paths).Delete(ctx, {.name = q.name}));
}

Result<share::ShareProtocolWebdavResponse> ShareBackend::GetShareWebdavConfig(const Context& ctx) {
  share::ShareStores st = stores_();
  // Unlike the list reads, the service result is not unwrapped here; WrapResult builds the typed
  // response from it.
  return WrapResult<share::ShareProtocolWebdavResponse>(
      share::protocol::Service(*st.protocol, *st.uci).WebdavConfig(ctx));
}

Result<json::SDKNormalResponse> ShareBackend::PostShareWebdavConfig(const Context& ctx,
                                                                    const share::ShareProtocolWebdavConfig& q) {
  share::ShareStores st = stores_();
  // The protocol config request goes to the service as it is, not copied into an input struct as
  // the user and folder requests are.
  return NormalReply(share::protocol::Service(*st.protocol, *st.uci).UpdateWebdav(ctx, q));
}

Result<share::ShareProtocolSambaResponse> ShareBackend::GetShareSambaConfig(const Context& ctx) {
  share::ShareStores st = stores_();
  return WrapResult<share::ShareProtocolSambaResponse>(
      share::protocol::Service(*st.protocol, *st.uci).SambaConfig(ctx));
}

Result<json::SDKNormalResponse> ShareBackend::PostShareSambaConfig(const Context& ctx,
                                                                   const share::ShareProtocolSambaConfig& q) {
  share::ShareStores st = stores_();
  return NormalReply(share::protocol::Service(*st.protocol, *st.uci).UpdateSamba(ctx, q));
}

}  // namespace tl::service
