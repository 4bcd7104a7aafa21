// The diagnostics report commands: each argument struct beside its body.
#include "diagnostics/report.hpp"
#include "ipc/bind_all.hpp"

namespace qd::ipc {

namespace {

// Builds a diagnostics report from store counts, the data folder and the current time, then either
// writes it to a file or sends it. Both commands read the counts first and release the store
// before the slower work. The sync one uses the invocation's connection, while the async one locks
// the store itself for a short block.
struct SendDiagnostics {
  std::string email;
  std::string note;
  static constexpr auto args() {
    return std::tuple{arg("email", &SendDiagnostics::email), arg("note", &SendDiagnostics::note)};
  }
};

}  // namespace

void bind_diagnostics_commands(BodyRegistry& r) {
  r.sync("save_diagnostics", [](Invocation& inv) -> Result<std::string> {
    const auto counts = diagnostics::read_store_counts(inv.conn());
    // The counts are already copied out, so building and writing the report need no store.
    inv.unlock();
    const App& app = *inv.app;
    const auto report =
        diagnostics::build_diagnostics_report(app.data_dir, counts, app.clock.now_unix());
    QD_TRY_ASSIGN(auto path,
                  diagnostics::write_report_file(diagnostics::report_folder(app.data_dir), report));
    return path.string();
  });

  r.async<SendDiagnostics>(
      "send_diagnostics", [](Invocation& inv, const SendDiagnostics& a) -> rt::Task<Result<void>> {
        const App& app = *inv.app;
        diagnostics::StoreCounts counts;
        {
          auto db = app.db();
          if (!db) co_return AppError::other("store not registered");
          // The guard lives only in this block, so the lock is gone before the co_await below;
          // held across it, the store would stay locked for the whole upload.
          auto guard = db->lock();
          if (!guard) co_return std::move(guard).error();
          counts = diagnostics::read_store_counts(guard->conn());
        }
        auto report =
            diagnostics::build_diagnostics_report(app.data_dir, counts, app.clock.now_unix());
        net::HttpLimits limits;
        // Caps the whole request at one minute.
        limits.total = std::chrono::seconds(60);
        QD_CO_TRY(co_await diagnostics::send_report(app.endpoints.support_origin, std::move(report),
                                                    a.email, a.note, limits,
                                                    app.endpoints.connect_to));
        co_return Result<void>{};
      });
}

}  // namespace qd::ipc
