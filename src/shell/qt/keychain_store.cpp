/*
 * Stores, reads and removes login secrets through QtKeychain jobs and turns each job's finished
 * signal into the SecretStore callback. Each of get, set and remove builds a job for one key under
 * the service name and hands it to run, which adds a time-out and starts it. A per-operation
 * reader turns the job's error into a Result. The callback is called once, by whichever of the
 * finished signal and the timer comes first.
 */
#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QTimer>

#include <memory>

#include "shell/qt/backend.h"

namespace qv::shell::qt {

namespace {

// Without an unlocked Secret Service a call can hang for half a minute; the store answers first.
constexpr int kStoreTimeoutMs = 3000;

class KeychainStore : public platform::SecretStore {
 public:
  explicit KeychainStore(std::string service) : service_(QString::fromStdString(std::move(service))) {}

  void get(const std::string& key, Done done) override {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(QString::fromStdString(key));
    run(job, std::move(done), [job](Result& r) {
      // A missing entry is a successful read that leaves the value empty, so callers can tell
      // absence from a failing store.
      if (job->error() == QKeychain::EntryNotFound) return true;
      if (job->error() != QKeychain::NoError) return false;
      r.value = job->textData().toStdString();
      return true;
    });
  }

  void set(const std::string& key, const std::string& value, Done done) override {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(QString::fromStdString(key));
    job->setTextData(QString::fromStdString(value));
    run(job, std::move(done), [job](Result&) { return job->error() == QKeychain::NoError; });
  }

  void remove(const std::string& key, Done done) override {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(QString::fromStdString(key));
    run(job, std::move(done), [job](Result&) {
      // Deleting a key that is not there counts as success, so a removal can be repeated.
      return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
    });
  }

 private:
  template <class Read>
  void run(QKeychain::Job* job, Done done, Read read) {
    // Shared by both handlers. Whichever runs first moves the callback out and clears it, so a job
    // that finishes after its time-out is ignored.
    auto state = std::make_shared<Done>(std::move(done));
    job->setAutoDelete(true);
    // Parented to the self-deleting job, so the timer and both connections go away with it.
    auto* timer = new QTimer(job);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, job, [state] {
      if (!*state) return;
      auto d = std::move(*state);
      *state = nullptr;
      // The text names 3 s; keep it in step with kStoreTimeoutMs.
      d(Result{std::string("secure store unavailable: the Secret Service did not answer within 3 s"), std::nullopt});
    });
    QObject::connect(job, &QKeychain::Job::finished, job, [state, job, read](QKeychain::Job*) {
      if (!*state) return;
      auto d = std::move(*state);
      *state = nullptr;
      Result r;
      if (!read(r)) r.error = "secure store unavailable: " + job->errorString().toStdString();
      d(std::move(r));
    });
    timer->start(kStoreTimeoutMs);
    job->start();
  }

  QString service_;
};

}  // namespace

std::shared_ptr<platform::SecretStore> make_keychain_store(std::string service) {
  return std::make_shared<KeychainStore>(std::move(service));
}

}  // namespace qv::shell::qt
