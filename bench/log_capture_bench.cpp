// Cost of the application log's capture of standard output.
//
// BM_log_capture/ours writes 50 MB in lines of 100 bytes through std::cout
// with the capture installed and the log window hidden (every chunk is copied
// into the log's bounded backlog and passed on to the stream's own output);
// BM_log_capture/ref writes the same lines through the plain standard library
// stream, an std::ostream over std::cout's own buffer from before the capture.
// Descriptor 1 points at /dev/null while either runs. The smoke run writes
// 1 MB.
//
// BM_log_capture_kept_memory: the same, with the backlog left full from run
// to run, so that every line drops the oldest one (the steady state of a
// long session) from the first line on.
#include "bench_common.h"

#include "olv/app/application_log.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

std::streambuf* plain_cout_buffer = nullptr;

std::size_t total_bytes()
{
    return static_cast<std::size_t>(olv_bench::size(50, 1)) * 1000 * 1000;
}

const std::string& line()
{
    static const std::string text = [] {
        std::string l;
        for (int i = 0; i < 99; ++i) {
            l += static_cast<char>('!' + i % 90);
        }
        return l + '\n';
    }();
    return text;
}

// Descriptor 1 at /dev/null while it lives.
class to_dev_null
{
public:
    to_dev_null()
    {
        std::cout.flush();
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        ::close(null_fd);
    }
    ~to_dev_null()
    {
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

void write_lines(std::ostream& stream, std::size_t count)
{
    const std::string& l = line();
    for (std::size_t i = 0; i < count; ++i) {
        stream << l;
    }
    stream.flush();
}

// `keep_memory` false: the backlog is emptied between runs, so every run
// fills it afresh before it drops. True: it stays full (after one untimed
// warm-up run).
void capture_ours(benchmark::State& state, bool keep_memory)
{
    olv::application_log* log = olv::application_log::instance();
    const std::size_t count = total_bytes() / line().size();
    auto drain = [log, keep_memory] {
        if (keep_memory) {
            return;
        }
        std::lock_guard<std::mutex> lock(log->capture_mutex);
        log->get_source(QCoreApplication::applicationName()).backlog->clear();
    };
    if (keep_memory) {
        to_dev_null redirect;
        write_lines(std::cout, count);
        drain();
    }
    for (auto _ : state) {
        {
            to_dev_null redirect;
            write_lines(std::cout, count);
        }
        state.PauseTiming();
        drain();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count * line().size()));
}

void capture_ref(benchmark::State& state)
{
    std::ostream plain(plain_cout_buffer);
    const std::size_t count = total_bytes() / line().size();
    for (auto _ : state) {
        to_dev_null redirect;
        write_lines(plain, count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count * line().size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    plain_cout_buffer = std::cout.rdbuf();
    olv::application_log::init(&app);

    benchmark::RegisterBenchmark("BM_log_capture/ours", capture_ours, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_log_capture/ref", capture_ref)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_log_capture_kept_memory/ours", capture_ours, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_log_capture_kept_memory/ref", capture_ref)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
