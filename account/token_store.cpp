/*
 * Reads, writes and removes values by key, in a hash or in the desktop keyring. The keyring's
 * asynchronous jobs are made to look synchronous: each method sets up a job and passes it to
 * run_job(), which runs a local event loop until the job finishes or the time is up. Reading an
 * absent key succeeds with an empty value in both stores, so ok alone does not tell that a value
 * was found.
 */
#include "account/token_store.h"

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qt5keychain/keychain.h>

#include <functional>

namespace myolv {

token_store::~token_store() = default;

token_store::outcome memory_token_store::read(const QString& key)
{
    outcome result;
    result.value = values_.value(key);
    return result;
}

token_store::outcome memory_token_store::write(const QString& key, const QString& value)
{
    values_.insert(key, value);
    return outcome();
}

token_store::outcome memory_token_store::remove(const QString& key)
{
    values_.remove(key);
    return outcome();
}

namespace {

// Runs a keyring job and waits for it at most `timeout_ms`. The job deletes
// itself once finished, also when the wait gave up on it earlier.
token_store::outcome run_job(QKeychain::Job* job, int timeout_ms,
                             const std::function<void(QKeychain::Job*, token_store::outcome&)>& on_success)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    token_store::outcome result;
    // The timeout failure is filled in beforehand and stands unless the job finishes in time.
    result.ok = false;
    result.error = QStringLiteral("the keyring did not answer within %1 ms").arg(timeout_ms);
    QEventLoop loop;
    bool answered = false;
    // With the loop as context, the connection ends when this function returns, so a job that
    // finishes late cannot write to locals that are gone.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* finished) {
        answered = true;
        if (finished->error() == QKeychain::NoError) {
            result.ok = true;
            result.error.clear();
            on_success(finished, result);
        } else if (finished->error() == QKeychain::EntryNotFound) {
            result.ok = true; // absent
            result.error.clear();
        } else {
            result.error = finished->errorString();
        }
        loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    job->start();
    // If the job already finished inside start(), its quit() came before the loop ran and had no
    // effect; exec() would then wait out the whole timeout.
    if (!answered) {
        // Clicks and key presses are held back, but timers and other events still run, so other
        // code can be entered during the wait.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return result;
}

} // namespace

keyring_token_store::keyring_token_store(const QString& service, int timeout_ms)
    : service_(service), timeout_ms_(timeout_ms)
{
}

token_store::outcome keyring_token_store::read(const QString& key)
{
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    return run_job(job, timeout_ms_, [](QKeychain::Job* finished, outcome& result) {
        result.value = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
    });
}

token_store::outcome keyring_token_store::write(const QString& key, const QString& value)
{
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key);
    job->setTextData(value);
    return run_job(job, timeout_ms_, [](QKeychain::Job*, outcome&) {});
}

token_store::outcome keyring_token_store::remove(const QString& key)
{
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    return run_job(job, timeout_ms_, [](QKeychain::Job*, outcome&) {});
}

} // namespace myolv
