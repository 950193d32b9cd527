#pragma once
// One task worker on one record driven on the test thread, with a spy on
// every signal, and the network definitions the worker's tests hand it.

#include "ml/task_worker.h"

#include "captured_messages.h"
#include "ml_images.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace ml_test {

// The record's bitmaps are released at the end.
struct worker_run {
    task_info info;
    std::unique_ptr<TaskWorker> worker;
    std::unique_ptr<QSignalSpy> steps, orders, submits, dones;

    // A standard order of Generic_Background_Removal_SD with bilinear
    // filters, then setup.
    explicit worker_run(std::function<void(task_info&)> setup = {})
    {
        info.order_code = enums::Generic_Background_Removal_SD;
        info.sd_rescale_filter = 2;
        info.hd_rescale_filter = 2;
        info.mask_rescale_filter = 2;
        if (setup) {
            setup(info);
        }
        info.steps_total = info.steps.size();
        worker = std::make_unique<TaskWorker>(&info);
        steps = std::make_unique<QSignalSpy>(worker.get(), &TaskWorker::step_done);
        orders = std::make_unique<QSignalSpy>(worker.get(), &TaskWorker::create_new_order_at_service);
        submits = std::make_unique<QSignalSpy>(worker.get(), &TaskWorker::submit_data_to_service);
        dones = std::make_unique<QSignalSpy>(worker.get(), &TaskWorker::done);
    }
    ~worker_run() { unload_task_images(info); }

    std::vector<int> step_numbers() const
    {
        std::vector<int> out;
        for (const QList<QVariant>& call : *steps) {
            out.push_back(int(call.at(1).value<task_step>()));
        }
        return out;
    }
    QByteArray submitted(int i = 0) const { return submits->at(i).at(2).toByteArray(); }

    void start() { QMetaObject::invokeMethod(worker.get(), "start", Qt::QueuedConnection); }
    void params(enums::StableOrderCode code, const ml_service_input_def& def, void* context = nullptr)
    {
        QMetaObject::invokeMethod(worker.get(), "params_from_ml_service", Qt::QueuedConnection,
                                  Q_ARG(enums::StableOrderCode, code), Q_ARG(ml_service_input_def, def),
                                  Q_ARG(void*, context));
    }
    void data(enums::StableOrderCode code, const ml_service_output_def& def, const QJsonObject& obj)
    {
        QMetaObject::invokeMethod(worker.get(), "data_from_ml_service", Qt::QueuedConnection,
                                  Q_ARG(enums::StableOrderCode, code), Q_ARG(ml_service_output_def, def),
                                  Q_ARG(QJsonObject, obj));
    }
    // Runs the queued calls and the worker's timers until nothing is left.
    void settle()
    {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
};

// An RGB input of n x n.
inline ml_service_input_def input_def(int n)
{
    ml_service_input_def def;
    def.image_size = QSize(n, n);
    def.image_type = 2;
    return def;
}

// An 8-bit output of n x n.
inline ml_service_output_def output_def(int n)
{
    ml_service_output_def def;
    def.image_size = QSize(n, n);
    def.output_type = 3;
    def.output_type_name = QStringLiteral("segmentation_result");
    return def;
}

// One way a task fails: the record's setup, what drives the worker and the
// text the task ends with.
struct failure_row {
    const char* what;
    std::function<void(task_info&)> setup;
    std::function<void(worker_run&)> drive;
    QString expected;
};

// Runs every row on a worker of its own: the task ends once, with the row's
// text, without a result image, a submitted image or a finished step.
inline void expect_each_failure(const std::vector<failure_row>& rows)
{
    olv_test::message_capture quiet;
    for (const failure_row& row : rows) {
        SCOPED_TRACE(row.what);
        worker_run run(row.setup);
        row.drive(run);
        ASSERT_TRUE(wait_for([&] { return run.dones->count() > 0; }));
        run.settle();
        EXPECT_EQ(run.dones->count(), 1);
        EXPECT_EQ(run.dones->at(0).at(0).value<task_info*>(), &run.info);
        EXPECT_EQ(run.info.error_text, row.expected);
        EXPECT_EQ(run.info.result_image, nullptr);
        EXPECT_EQ(run.submits->count(), 0);
        EXPECT_EQ(run.steps->count(), 0);
    }
}

} // namespace ml_test
