/*
 * Builds the file-services status from the status reader and the runtime check, and turns brinmoor
 * on through the config reader and writer; a failing read ends the call with its error.
 */
#include "modules/nas/file_service.h"

namespace tl::nas {

Result<NasServiceResponseResult> NasServiceStatusService::Read(const Context& ctx) {
  NasServiceResponseResult out;
  out.sambas = status_.ReadSambaShares();
  out.webdav = status_.ReadWebdavInfo();
  // The Samba and WebDAV reads cannot fail, so only this read can end the call, and then the
  // shares already read are dropped.
  auto brinmoor = status_.ReadBrinmoorInfo(ctx);
  if (!brinmoor) return Fail(brinmoor.error());
  if (brinmoor->set_up && runtime_.HasBrinmoorBinary()) {
    out.brinmoor = {.enabel = true, .port = brinmoor->port};
  }
  return out;
}

Result<NasBrinmoorEnableResponseResult> BrinmoorService::Enable(const Context& ctx) {
  auto enabled = reader_.ReadEnabled(ctx);
  if (!enabled) return Fail(enabled.error());
  // Any value other than exactly "1", such as "0", calls the writer.
  if (*enabled != "1") {
    if (Status s = writer_.Enable(ctx); !s) return Fail(s.error());
  }
  auto port = reader_.ReadPort(ctx);
  if (!port) return Fail(port.error());
  return NasBrinmoorEnableResponseResult{.port = *port};
}

}  // namespace tl::nas
