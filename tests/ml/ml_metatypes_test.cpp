// The ML types that cross threads: after the integration's registration every
// name resolves, and a queued signal connected by name carries a record, a
// step, an order code and the definitions from a worker thread to the GUI
// thread intact. This binary holds only this test, so the names are unknown
// before the registration runs.
#include "ml/ml_enums.h"
#include "ml/ml_integration.h"
#include "ml/task_info.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Sends the types across threads. Q_OBJECT in a source file needs the generated moc file included
// at the end of that file.
class carrier : public QObject {
    Q_OBJECT
signals:
    // Only the pointer travels, so the record it points to has to outlive the delivery.
    void task_sent(task_info* info, task_step step, enums::StableOrderCode code);
    // Passed by value: a queued emission copies all three, which Qt can do only for registered
    // types.
    void definitions_sent(ml_service_input_def input, ml_service_output_def output,
                          generative_canvas_details canvas);
};

// Stores what arrives. The initial step and code differ from the values sent, so a slot that never
// ran cannot pass for a correct delivery.
class receiver : public QObject {
    Q_OBJECT
public:
    task_info* info = nullptr;
    task_step step = task_step::read_metadata;
    enums::StableOrderCode code = enums::Car_BackgroundRemoval_Studio_SD;
    ml_service_input_def input;
    ml_service_output_def output;
    generative_canvas_details canvas;
    // Each slot adds one, so 2 means that both signals have arrived.
    int calls = 0;
    // The thread in which take_task() ran, to be compared with the test's own.
    Qt::HANDLE thread = nullptr;

public slots:
    void take_task(task_info* i, task_step s, enums::StableOrderCode c)
    {
        info = i;
        step = s;
        code = c;
        thread = QThread::currentThreadId();
        ++calls;
    }
    void take_definitions(ml_service_input_def in, ml_service_output_def out, generative_canvas_details c)
    {
        input = in;
        output = out;
        canvas = c;
        ++calls;
    }
};

// The names are spelled as in the signal signatures, qualifiers and asterisk included, since the
// lookup goes by text: "task_info" and "task_info*" are two separate types.
const char* const registered_names[] = {
    "QAbstractSocket::SocketState", "task_step",      "generative_canvas_details", "task_info",
    "task_info*",                   "enums::StableOrderCode", "ml_service_input_def", "ml_service_output_def",
};

TEST(MlMetatypes, QueuedSignalsCarryTheTaskTypesOnceRegistered)
{
    // type() returns UnknownType for a name it does not know. Without this check, the later
    // success could come from an earlier registration.
    for (const char* name : {"task_step", "task_info*", "enums::StableOrderCode", "ml_service_input_def"}) {
        EXPECT_EQ(QMetaType::type(name), int(QMetaType::UnknownType)) << name << " known before registration";
    }

    olv::ml_integration::register_metatypes();
    for (const char* name : registered_names) {
        EXPECT_NE(QMetaType::type(name), int(QMetaType::UnknownType)) << name;
    }
    const int code_type = QMetaType::type("enums::StableOrderCode");
    // The enumeration has to be registered as such and tied to the meta-object of its namespace,
    // through which Qt finds the names of its values.
    EXPECT_TRUE(QMetaType::typeFlags(code_type) & QMetaType::IsEnumeration);
    EXPECT_EQ(QMetaType::metaObjectForType(code_type), &enums::staticMetaObject);

    carrier sender;
    receiver target;
    // Connected by name: the queued arguments are looked up by their type names.
    ASSERT_TRUE(QObject::connect(&sender, SIGNAL(task_sent(task_info*, task_step, enums::StableOrderCode)), &target,
                                 SLOT(take_task(task_info*, task_step, enums::StableOrderCode)),
                                 Qt::QueuedConnection));
    // connect() normalises the signature, so the line breaks inside the macros do not matter,
    // while the type names do.
    ASSERT_TRUE(QObject::connect(&sender,
                                 SIGNAL(definitions_sent(ml_service_input_def, ml_service_output_def,
                                                         generative_canvas_details)),
                                 &target,
                                 SLOT(take_definitions(ml_service_input_def, ml_service_output_def,
                                                       generative_canvas_details)),
                                 Qt::QueuedConnection));

    auto info = std::make_unique<task_info>();
    // Differs from the order code sent as an argument below, so the two cannot be mistaken for
    // each other.
    info->order_code = enums::Fashion_Background_Removal_HD;
    info->steps = {task_step::prepare_hd, task_step::receive_hd_result};
    // The unique_ptr keeps ownership until the test ends, so the receiver may still follow the
    // pointer after delivery.
    task_info* sent = info.get();
    ml_service_input_def input;
    input.image_size = QSize(512, 512);
    input.image_type = 2;
    input.parameters.insert(QStringLiteral("set_alpha_mask_to_0_below"), 7.0);
    ml_service_output_def output;
    output.image_size = QSize(512, 512);
    output.output_type = 3;
    output.output_type_name = QStringLiteral("segmentation_result");
    const generative_canvas_details canvas{1200, 1399, 100, 50};

    // The lambda refers to locals of the test. They stay valid because the thread is waited for
    // before the test goes on.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        emit sender.task_sent(sent, task_step::receive_generated_shadow, enums::Car_ShadowGen);
        emit sender.definitions_sent(input, output, canvas);
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    // Both calls are queued by now and run here, in the test's thread. The bound keeps a lost
    // signal from hanging the test.
    for (int i = 0; i < 500 && target.calls < 2; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asserted, because the record pointer is followed below and would still be null if no call
    // had arrived.
    ASSERT_EQ(target.calls, 2);
    EXPECT_EQ(target.thread, QThread::currentThreadId());
    // The same address, not a copy: the receiver sees the sender's own record.
    EXPECT_EQ(target.info, sent);
    EXPECT_EQ(target.info->order_code, enums::Fashion_Background_Removal_HD);
    EXPECT_EQ(target.info->steps.size(), 2);
    EXPECT_EQ(target.step, task_step::receive_generated_shadow);
    EXPECT_EQ(target.code, enums::Car_ShadowGen);
    EXPECT_EQ(target.input.image_size, QSize(512, 512));
    EXPECT_EQ(target.input.image_type, 2);
    EXPECT_EQ(target.input.parameters, input.parameters);
    EXPECT_EQ(target.output.output_type, 3);
    EXPECT_EQ(target.output.output_type_name, QStringLiteral("segmentation_result"));
    EXPECT_EQ(target.canvas.width, 1200);
    EXPECT_EQ(target.canvas.height, 1399);
    EXPECT_EQ(target.canvas.x, 100);
    EXPECT_EQ(target.canvas.y, 50);
}

} // namespace

#include "ml_metatypes_test.moc"
