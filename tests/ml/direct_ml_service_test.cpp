// The direct ML service against loopback direct servers on 127.0.0.1, one per
// network, on the ports of a port base: the networks and order codes of each
// process, the status sequence, the definitions while connected, the orders
// and every way they end, and the integration end to end with the method
// "direct".
#include "ml/direct_ml_protocol.h"
#include "ml/direct_ml_service.h"
#include "ml/ml_integration.h"
#include "ml/task_worker_thread.h"
#include "tools/ml_service/direct_server.h"

#include "../support/direct_ml_servers.h"
#include "support/captured_messages.h"
#include "support/direct_ml_connection_probe.h"
#include "support/ml_images.h"
#include "support/task_handle_log.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

#include <any>
#include <climits>
#include <map>
#include <memory>
#include <vector>

namespace {

using ml_test::handle_log;
using ml_test::settle;
using ml_test::wait_for;
using olv_standin::direct_network_kind;
using olv_standin::DirectStandinServer;
using olv_test::captured_message;
using olv_test::message_capture;
using mask8 = olv::image_unified<olv::image_simple<1, unsigned char>>;

// Side in pixels of the network's input. The servers and the request JPEG both take it as their
// default, so the image matches the announced definition unless a test passes a size of its own.
constexpr int edge = 32;

// Runs the deferred deletions (handles, orders, workers) left by a test.
void drain_deferred()
{
    // Outside a running event loop processEvents() can leave deferred deletions undelivered, so
    // they are sent explicitly. The rounds repeat because one deletion may post events or further
    // deletions.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// An N × N JPEG of one colour, as the task worker sends it.
QByteArray request_jpeg(int size = edge)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(qRgb(90, 120, 150));
    return ml_test::encoded_as(image, "JPEG");
}

// Type and category must match exactly but the text just by its start, so a caller can leave out
// trailing detail. An empty list gives false.
bool logged(const std::vector<captured_message>& messages, QtMsgType type, const char* category,
            const QString& text_start)
{
    for (const captured_message& m : messages) {
        if (m.type == type && m.category == QLatin1String(category) && m.text.startsWith(text_start)) {
            return true;
        }
    }
    return false;
}

// Loopback servers for the networks of one process, on the ports of one
// base made from a free port, with networks of this file's edge.
struct network_servers : olv_test::direct_ml_servers {
    // Hides the base's listen() to give the network size a default; the result is false when the
    // ports could not be taken, which callers assert on.
    bool listen(enums::MLProcess process, int network_edge = edge)
    {
        return direct_ml_servers::listen(process, network_edge);
    }
};

// A base whose ports nobody listens on: the first network's port was free a
// moment ago.
int unserved_base(enums::MLProcess process)
{
    // The probe closes when this function returns, which frees the port again. The probe covers
    // the first network's port alone; both callers use a process with a single network.
    DirectStandinServer probe;
    if (!probe.listen()) {
        // No valid result here can be told from a failure by type, so callers check that the base
        // is greater than 0.
        return -1;
    }
    const DirectMLService::ServiceType first = DirectMLService::networks_of(process).first();
    // Undoes the service's port rule, port = base + type - default_port_base. For the generic
    // network the offset is 250, so a probed port of 50000 gives the base 49750.
    return int(probe.port()) - (int(first) - DirectMLService::default_port_base);
}

// The servers of a test; the meta-types and FreeImage are set up once.
class loopback_networks_test : public ::testing::Test {
protected:
    // gtest runs this once for each derived fixture before its first test, so both calls must bear
    // being repeated in one process.
    static void SetUpTestSuite()
    {
        ml_test::set_up_freeimage();
        olv::ml_integration::register_metatypes();
    }

    network_servers servers;
};

// Drives one service directly on the test's thread. Statuses and handle signals go into the single
// list events, so tests can check their order relative to each other and not just that they came.
class DirectServiceTest : public loopback_networks_test {
protected:

    // Also called by hand at the end of each row in table tests, and then again by gtest, so it
    // has to work when there is no service left.
    void TearDown() override
    {
        // The service reconnects every second for as long as it runs.
        if (service) {
            service->stop();
            service.reset();
        }
        // The handles go after the service, because stop() still ends open orders and emits
        // finished on their handles. The servers follow last, once no client is left to reconnect
        // to them.
        orders.clear();
        servers.by_id.clear();
        drain_deferred();
    }

    // A new service whose statuses go into events as "status N".
    void make_service()
    {
        // Replaces any earlier service, but leaves events as it is; a test that wants a fresh list
        // clears it itself.
        service = std::make_unique<DirectMLService>();
        // The service is its own context object, so the connection ends with it and the lambda
        // cannot run for a service that is gone.
        QObject::connect(service.get(), &MLServiceInterface::statusChanged, service.get(),
                         [this](MLServiceInterface::ServiceStatus s) { events << QStringLiteral("status %1").arg(int(s)); });
    }

    // Starts the service for the process against its servers and waits until
    // every network has announced its definition.
    void start_connected(enums::MLProcess process)
    {
        // A failed ASSERT leaves this helper and not the calling test, which goes on with its next
        // statement.
        ASSERT_TRUE(servers.listen(process));
        make_service();
        ASSERT_TRUE(service->start(QStringLiteral("127.0.0.1"), process, servers.base));
        // isConnected() is not enough by itself, as it is also true for a service with no
        // connections at all. Counting the definitions shows that each server's announcement has
        // been taken in.
        ASSERT_TRUE(wait_for([this] {
            return service->io_defs.size() == int(servers.by_id.size()) && service->isConnected();
        }));
    }

    // Places an order; the handle's params_ready and finished go into events.
    MLServiceHandle* order(enums::StableOrderCode code, task_info* info, const QString& name = QStringLiteral("order"))
    {
        MLServiceHandle* handle = service->createNewOrder(code, info);
        // Null means that the running process has no network for this code; nothing is recorded
        // then.
        if (handle != nullptr) {
            // The fixture owns the handle from here on. The raw pointer handed back stays valid
            // until TearDown() clears the list.
            orders.emplace_back(handle);
            // The signals are connected after createNewOrder() has returned, so one emitted inside
            // that call would be missed. The tests rely on params_ready and finished arriving
            // later, from the event loop or from a later call.
            QObject::connect(handle, &MLServiceHandle::params_ready, service.get(),
                             [this, name] { events << name + QStringLiteral(" params"); });
            QObject::connect(handle, &MLServiceHandle::finished, service.get(),
                             [this, name] { events << name + QStringLiteral(" finished"); });
        }
        return handle;
    }

    // Places an order ("order") on the network and submits its image, which
    // the network confirms and whose result it holds back.
    MLServiceHandle* order_awaiting_result(enums::StableOrderCode code, task_info* info, const QString& service_id)
    {
        DirectStandinServer& server = servers.at(service_id);
        // Set before the order is placed, so that the result cannot slip out before the test is
        // ready for it.
        server.set_hold_results(true);
        MLServiceHandle* handle = order(code, info);
        // ASSERT macros cannot be used in a function that returns a value, hence the explicit
        // return. Callers follow up with HasFailure() to stop the test.
        EXPECT_NE(handle, nullptr);
        if (handle == nullptr) {
            return nullptr;
        }
        EXPECT_TRUE(wait_for([&] { return events.contains(QStringLiteral("order params")); }));
        service->submitOrderData(handle, request_jpeg());
        EXPECT_TRUE(wait_for([&] { return server.held_results() == 1; }));
        // The connection holds the confirmed image under the network's task.
        DirectMLServiceConnection* connection = service->connections.value(service_id);
        // A result held at the server does not prove that the client has already read the
        // confirmation. Without this second wait a test could stop or forget the order in an
        // earlier state than it means to.
        EXPECT_TRUE(wait_for([&] { return direct_ml_connection_probe::pending(*connection) == 1; }));
        return handle;
    }

    bool connection_threads_running()
    {
        // qAsConst keeps the range loop from detaching the implicitly shared container.
        for (DirectMLServiceConnection* connection : qAsConst(service->connections)) {
            if (direct_ml_connection_probe::thread_running(*connection)) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<DirectMLService> service;
    // Owns the handles of the orders placed by order(); tests hold plain pointers into it.
    std::vector<std::unique_ptr<MLServiceHandle>> orders;
    QStringList events;
};

// Takes each process through one life: connect, compare networks and codes, try the codes it
// lacks, stop. Each row has servers and a service of its own.
TEST_F(DirectServiceTest, EachProcessConnectsToItsNetworksAndOffersItsCodes)
{
    struct network {
        const char* id;
        const char* name;
        DirectMLService::ServiceType type;
    };
    // The codes are compared with availableServices() as a list, so their order matters as well as
    // their presence.
    const struct {
        enums::MLProcess process;
        std::vector<network> networks;
        QList<enums::StableOrderCode> codes;
    } rows[] = {
        {enums::CarBackgroundRemoval,
         {{"SCarSegNet", "CarSegNet", DirectMLService::CarSegNet}},
         {enums::Car_BackgroundRemoval_Studio_SD, enums::Car_BackgroundRemoval_Studio_HD}},
        {enums::CarBackgroundRemovalWithShadowGen,
         {{"SCarSegNet", "CarSegNet", DirectMLService::CarSegNet},
          {"SCarShadowGenNet", "CarShadowGenNet", DirectMLService::CarShadowGenNet}},
         {enums::Car_BackgroundRemoval_Studio_SD, enums::Car_BackgroundRemoval_Studio_HD, enums::Car_ShadowGen}},
        {enums::TavinBackgroundRemoval,
         {{"STavinBackgroundRemoval", "TavinNet", DirectMLService::TavinNet}},
         {enums::Tavin_BackgroundRemoval}},
        {enums::GenericBackgroundRemoval,
         {{"SGenericSegNet", "GenericSegNet", DirectMLService::GenericSegNet}},
         {enums::Generic_Background_Removal_SD, enums::Generic_Background_Removal_HD}},
        {enums::FashionBackgroundRemoval,
         {{"SFashionSegNet", "FashionSegNet", DirectMLService::FashionSegNet}},
         {enums::Fashion_Background_Removal_SD, enums::Fashion_Background_Removal_HD}},
    };
    for (const auto& row : rows) {
        // Adds the process's name to failures, which would otherwise all point at the same lines
        // of the loop.
        SCOPED_TRACE(QMetaEnum::fromType<enums::MLProcess>().valueToKey(row.process));
        start_connected(row.process);
        ASSERT_EQ(service->connections.size(), int(row.networks.size()));
        for (const network& n : row.networks) {
            const QString id = QLatin1String(n.id);
            ASSERT_TRUE(service->connections.contains(id)) << n.id;
            EXPECT_EQ(service->connections.value(id)->connectionName(), QLatin1String(n.name));
            // The service is the QObject parent, so the connections are deleted with it at the
            // latest.
            EXPECT_EQ(service->connections.value(id)->parent(), service.get());
            EXPECT_EQ(service->networks.value(id), n.type);
            // Each server listens at the base plus its network's offset only.
            EXPECT_EQ(servers.at(id).accepted_count(), 1) << n.id;
        }
        EXPECT_EQ(service->availableServices(), row.codes);
        EXPECT_EQ(service->host, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(service->process, row.process);
        ASSERT_FALSE(events.isEmpty());
        // The sequence starts at 0, not connected, and ends at 1, ready. With two networks the
        // service must not end on ready after the first definition alone, which start_connected()
        // has waited out.
        EXPECT_EQ(events.first(), QStringLiteral("status 0"));
        EXPECT_EQ(events.last(), QStringLiteral("status 1")) << "ready once every definition is in";

        // The codes of other processes have no connection: no order, no signal.
        const QStringList before = events;
        // Relies on the order codes being consecutive from the first to the last name, 0 to 7. For
        // the process with code 3 alone, for example, the other seven must be refused.
        for (int code = enums::Car_BackgroundRemoval_Studio_SD; code <= enums::Fashion_Background_Removal_HD; ++code) {
            const auto c = enums::StableOrderCode(code);
            EXPECT_EQ(service->haveServiceIODef(c), row.codes.contains(c)) << code;
            // Codes that the process does offer are not ordered here, since a real order would
            // change the status and spoil the comparison with before.
            if (!row.codes.contains(c)) {
                task_info info;
                EXPECT_EQ(order(c, &info), nullptr) << code;
            }
        }
        // Gives queued signals time to arrive; checking at once would pass even if a refused order
        // signalled a little later.
        settle(30);
        EXPECT_EQ(events, before);
        EXPECT_TRUE(service->handles.isEmpty());

        service->stop();
        // Checked right after stop() with no event loop in between, so stop() itself has to wait
        // for the network threads to end.
        EXPECT_FALSE(connection_threads_running());
        EXPECT_FALSE(service->isConnected());
        EXPECT_TRUE(service->io_defs.isEmpty());
        // Removes this row's service and servers before the next row listens. TearDown() does not
        // clear events, so that is done separately.
        TearDown();
        events.clear();
    }
}

// Pins the plain integer values instead of the enum names, so that renumbering either enum fails
// here even though code using the names would still compile.
TEST(DirectServiceTables, OrderCodesNameTheirNetworksAndTheTypesAreMetaEnumKeys)
{
    // The codes 0 to 7 have a network, two of them often sharing one. Anything else gives an empty
    // id, including negative values and 8100, which is a network type and not an order code.
    const std::pair<int, const char*> rows[] = {
        {0, "SCarSegNet"},
        {1, "SCarSegNet"},
        {2, "SCarShadowGenNet"},
        {3, "STavinBackgroundRemoval"},
        {4, "SGenericSegNet"},
        {5, "SGenericSegNet"},
        {6, "SFashionSegNet"},
        {7, "SFashionSegNet"},
        {-1, ""},
        {8, ""},
        {8100, ""},
        {INT_MIN, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DirectMLService::stable_order_code_to_service_id(enums::StableOrderCode(row.first)),
                  QLatin1String(row.second))
            << row.first;
    }

    const QMetaEnum types = QMetaEnum::fromType<DirectMLService::ServiceType>();
    // The type values double as port numbers relative to default_port_base, so changing one moves
    // the port on which that network is looked for.
    const std::pair<const char*, int> keys[] = {{"UnsetServiceType", 0}, {"ClothNet", 8050},   {"CarSegNet", 8100},
                                                {"CarShadowGenNet", 8150}, {"TavinNet", 8200}, {"GenericSegNet", 8250},
                                                {"FashionSegNet", 8300}};
    // The count comes first: the loop below would not notice an additional key.
    ASSERT_EQ(types.keyCount(), 7);
    for (const auto& key : keys) {
        EXPECT_EQ(types.keyToValue(key.first), key.second) << key.first;
    }

    // A new service has no connection: connected, and no definition.
    DirectMLService fresh;
    EXPECT_TRUE(fresh.isConnected());
    EXPECT_FALSE(fresh.haveServiceIODef(enums::Generic_Background_Removal_SD));
    task_info info;
    // Without a connection an order is refused with null instead of being queued until start().
    EXPECT_EQ(fresh.createNewOrder(enums::Generic_Background_Removal_SD, &info), nullptr);
}

// Follows one order from creation to result and checks the complete list of signals, so an extra
// or repeated signal fails the test as much as a missing one.
TEST_F(DirectServiceTest, AnOrderGoesBusyThenItsResultFinishesItBeforeReady)
{
    start_connected(enums::GenericBackgroundRemoval);
    events.clear();
    task_info info;
    MLServiceHandle* handle = order(enums::Generic_Background_Removal_SD, &info);
    ASSERT_NE(handle, nullptr);
    // No event loop has run since the order was placed, so the busy status comes from within
    // createNewOrder() and the parameters have to follow later.
    EXPECT_EQ(events, QStringList{QStringLiteral("status 2")});
    // Open orders are keyed by the address of the record, which is why a record can have one open
    // order at a time.
    EXPECT_EQ(service->handles.value(&info), handle);
    auto* data = qobject_cast<HandlePrivateData*>(MLServiceInterface::get_handle_private(handle));
    ASSERT_NE(data, nullptr);
    // The private data links the handle to its record and connection. As a child of the handle it
    // is deleted together with it.
    EXPECT_EQ(data->parent(), handle);
    EXPECT_EQ(data->info, &info);
    EXPECT_EQ(data->connection, service->connections.value(QStringLiteral("SGenericSegNet")));
    // The definition the network announced.
    EXPECT_EQ(handle->io_def.input.image_size, QSize(edge, edge));
    EXPECT_EQ(handle->io_def.input.image_type, 2);
    EXPECT_EQ(handle->io_def.output.output_type, 3);

    ASSERT_TRUE(wait_for([&] { return events.contains(QStringLiteral("order params")); }));
    service->submitOrderData(handle, request_jpeg());
    ASSERT_TRUE(wait_for([&] { return events.contains(QStringLiteral("order finished")); }));
    // Waits on after finished, both for the ready status that follows it and to let any surplus
    // signal show up.
    settle(30);
    // Finished comes before status 1: whoever reacts to ready can count on the previous order's
    // result being delivered.
    EXPECT_EQ(events, (QStringList{QStringLiteral("status 2"), QStringLiteral("order params"),
                                   QStringLiteral("order finished"), QStringLiteral("status 1")}));
    EXPECT_TRUE(handle->ok);
    EXPECT_EQ(handle->result.value(QStringLiteral("type")).toString(), QStringLiteral("result"));
    // The result must carry the id of the one task that the server queued, which ties the answer
    // to this order.
    ASSERT_EQ(servers.at(QStringLiteral("SGenericSegNet")).queued_tasks().size(), 1);
    EXPECT_EQ(handle->result.value(QStringLiteral("task")).toString(),
              servers.at(QStringLiteral("SGenericSegNet")).queued_tasks().first());
    // A finished order leaves the table by itself; forgetOrder() is not needed after a result.
    EXPECT_TRUE(service->handles.isEmpty());
}

TEST_F(DirectServiceTest, TheDefinitionLastsWhileTheNetworkIsConnected)
{
    start_connected(enums::GenericBackgroundRemoval);
    EXPECT_TRUE(service->haveServiceIODef(enums::Generic_Background_Removal_HD));
    EXPECT_EQ(service->getServiceIODef(enums::Generic_Background_Removal_HD)->input.image_size, QSize(edge, edge));
    // Cleared so that the first entry afterwards is the service's reaction to the drop.
    events.clear();

    servers.at(QStringLiteral("SGenericSegNet")).drop_connections();
    // The loss is noticed asynchronously, so the test waits for the definition to go instead of
    // checking right after the drop.
    ASSERT_TRUE(wait_for([&] { return !service->haveServiceIODef(enums::Generic_Background_Removal_HD); }));
    EXPECT_FALSE(service->isConnected());
    EXPECT_EQ(events.first(), QStringLiteral("status 0"));
    // Without a definition the defaults stand in.
    const std::optional<MLServiceIODef> none = service->getServiceIODef(enums::Generic_Background_Removal_HD);
    // The optional holds a value even with no definition, so has_value() cannot tell whether the
    // network is ready; haveServiceIODef() can. The image size (-1, -1) marks the defaults.
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->input.image_size, QSize(-1, -1));
    EXPECT_EQ(none->input.image_type, 0);

    // The connection comes back by itself, and with it the definition.
    ASSERT_TRUE(wait_for([&] { return service->haveServiceIODef(enums::Generic_Background_Removal_HD); }));
    // One connection from the start and one from the reconnection. A higher number would mean that
    // the service connected more often than needed.
    EXPECT_EQ(servers.at(QStringLiteral("SGenericSegNet")).accepted_count(), 2);
    EXPECT_EQ(events.last(), QStringLiteral("status 1"));
}

TEST_F(DirectServiceTest, AnOrderBeforeTheDefinitionEndsSayingTheServiceIsNotReady)
{
    const int base = unserved_base(enums::GenericBackgroundRemoval);
    ASSERT_GT(base, 0);
    make_service();
    ASSERT_TRUE(service->start(QStringLiteral("127.0.0.1"), enums::GenericBackgroundRemoval, base));
    // start() succeeds although nobody listens: it sets up the connections and does not wait for
    // them to come up.
    ASSERT_EQ(service->connections.size(), 1);

    // Nobody listens: no definition came, so the order gets no parameters
    // (whose default sizes would fail later with a technical message) but
    // ends with the reason in the user's words.
    message_capture capture;
    task_info info;
    MLServiceHandle* handle = order(enums::Generic_Background_Removal_SD, &info);
    // The order is accepted while the network is down, and the failure arrives through the handle.
    // Null is kept for codes with no network.
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(wait_for([&] { return events.contains(QStringLiteral("order finished")); }));
    const std::vector<captured_message> messages = capture.take();
    EXPECT_FALSE(events.contains(QStringLiteral("order params")));
    EXPECT_FALSE(handle->ok);
    EXPECT_EQ(handle->error, direct_ml_protocol::user_message::not_ready());
    EXPECT_TRUE(handle->result.isEmpty());
    EXPECT_TRUE(service->handles.isEmpty());
    EXPECT_TRUE(logged(messages, QtWarningMsg, "ml.direct",
                       QStringLiteral("SGenericSegNet: order failed: the network has announced no definition.")));

    // An image handed over while the network is down fails at once too.
    task_info other;
    // A second record, so that this is a new order and not a replacement of the first.
    MLServiceHandle* second = order(enums::Generic_Background_Removal_SD, &other);
    ASSERT_NE(second, nullptr);
    // Cleared after the order was placed, so its own signals do not count. No event loop runs
    // before the check below, which shows that submitOrderData() ends the order within the call.
    events.clear();
    service->submitOrderData(second, request_jpeg());
    EXPECT_EQ(events, QStringList{QStringLiteral("order finished")}) << "no Ready while the network is down";
    EXPECT_EQ(second->error, direct_ml_protocol::user_message::not_ready());
}

TEST_F(DirectServiceTest, ASecondOrderForOneRecordReplacesTheFirst)
{
    start_connected(enums::GenericBackgroundRemoval);
    task_info info;
    MLServiceHandle* first = order(enums::Generic_Background_Removal_SD, &info, QStringLiteral("first"));
    // Same record but another code. The two codes share one network, and the newer order takes
    // over the record's single entry in handles.
    MLServiceHandle* second = order(enums::Generic_Background_Removal_HD, &info, QStringLiteral("second"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(service->handles.size(), 1);
    EXPECT_EQ(service->handles.value(&info), second);
    ASSERT_TRUE(wait_for([&] { return events.contains(QStringLiteral("second params")); }));
    service->submitOrderData(second, request_jpeg());
    ASSERT_TRUE(wait_for([&] { return events.contains(QStringLiteral("second finished")); }));
    // The replaced order ends silently: whoever waits on its handle gets no finished signal and no
    // result.
    EXPECT_FALSE(events.contains(QStringLiteral("first finished")));
    EXPECT_EQ(second->result.value(QStringLiteral("type")).toString(), QStringLiteral("result"));
    EXPECT_TRUE(first->result.isEmpty());
}

TEST_F(DirectServiceTest, AForgottenRecordsResultIsDropped)
{
    start_connected(enums::GenericBackgroundRemoval);
    const QString id = QStringLiteral("SGenericSegNet");
    DirectStandinServer& server = servers.at(id);
    task_info info;
    // The result is held back, so the order is certain to be open when its record is forgotten.
    order_awaiting_result(enums::Generic_Background_Removal_SD, &info, id);
    ASSERT_FALSE(HasFailure());
    DirectMLServiceConnection* connection = service->connections.value(id);

    service->forgetOrder(&info);
    EXPECT_TRUE(service->handles.isEmpty());
    // The connection is free for the next order at once, although the server still has the old
    // result to send.
    EXPECT_FALSE(connection->isBusy());
    int sent = 0;
    // Counts what the server really sends. Without it the missing finished signal could just mean
    // that no result was ever on its way.
    QObject::connect(&server, &DirectStandinServer::result_sent, service.get(), [&sent] { ++sent; });
    server.release_results();
    ASSERT_TRUE(wait_for([&] { return sent == 1; }));
    // The line still has to travel to the client and be discarded there, so the check waits beyond
    // the moment of sending.
    settle(100);
    EXPECT_FALSE(events.contains(QStringLiteral("order finished")));
}

TEST_F(DirectServiceTest, StoppingEndsOpenOrdersAndEveryNetworkThread)
{
    // A process with two networks, so that stop() has to end an idle connection as well as the one
    // with the open order.
    start_connected(enums::CarBackgroundRemovalWithShadowGen);
    task_info info;
    MLServiceHandle* handle =
        order_awaiting_result(enums::Car_BackgroundRemoval_Studio_SD, &info, QStringLiteral("SCarSegNet"));
    ASSERT_FALSE(HasFailure());
    events.clear();

    service->stop();
    EXPECT_FALSE(connection_threads_running());
    // stop() emits finished itself before it returns, so nobody is left waiting for an order that
    // can no longer be answered.
    EXPECT_TRUE(events.contains(QStringLiteral("order finished")));
    // Ending the last open order would normally lead back to ready; while stopping, that status
    // must not appear.
    EXPECT_FALSE(events.contains(QStringLiteral("status 1")));
    EXPECT_EQ(events.first(), QStringLiteral("status 0"));
    EXPECT_FALSE(handle->ok);
    EXPECT_EQ(handle->error, direct_ml_protocol::user_message::connection_lost());
    EXPECT_TRUE(service->handles.isEmpty());
    EXPECT_TRUE(service->io_defs.isEmpty());
}

TEST_F(DirectServiceTest, APortBaseMustKeepEveryNetworkInTheTcpRange)
{
    // A network's port is base + type - default_port_base and must lie in 1 to 65535. For type
    // 8250 the offset is 250: -249 gives 1 and passes, -250 gives 0 and is refused. With two
    // networks the higher offset sets the upper limit, here 150. The INT_MAX row shows that a sum
    // too large for an int must not wrap into the range.
    const struct {
        enums::MLProcess process;
        int base;
        bool ok;
    } rows[] = {
        {enums::GenericBackgroundRemoval, 65285, true}, // 8250 -> 65535
        {enums::GenericBackgroundRemoval, 65286, false},
        {enums::GenericBackgroundRemoval, -249, true}, // 8250 -> 1
        {enums::GenericBackgroundRemoval, -250, false},
        {enums::CarBackgroundRemovalWithShadowGen, 65385, true}, // 8150 -> 65535
        {enums::CarBackgroundRemovalWithShadowGen, 65386, false},
        {enums::CarBackgroundRemoval, INT_MAX, false},
        {enums::CarBackgroundRemoval, INT_MIN, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.base);
        make_service();
        // The list still holds the statuses of the row before, and the refused rows expect it to
        // be empty.
        events.clear();
        std::vector<captured_message> messages;
        bool started = false;
        {
            // Captures start() alone, so the messages can be compared as a whole list instead of
            // searched.
            message_capture capture;
            started = service->start(QStringLiteral("127.0.0.1"), row.process, row.base);
            messages = capture.take();
        }
        EXPECT_EQ(started, row.ok);
        if (row.ok) {
            // No server is set up for these rows. An accepted base means that the connections
            // exist, not that they succeed.
            EXPECT_EQ(service->connections.size(), DirectMLService::networks_of(row.process).size());
            EXPECT_EQ(service->port_base, row.base);
        } else {
            const captured_message critical{QtCriticalMsg, QStringLiteral("default"),
                                            QStringLiteral("Port base %1 puts the direct ML ports out of range.")
                                                .arg(row.base)};
            // Exactly one message, whichever and however many networks are out of range.
            EXPECT_EQ(messages, std::vector<captured_message>{critical});
            // A refused start leaves nothing behind: no connection for a network whose own port
            // would have been valid, and no status signal.
            EXPECT_TRUE(service->connections.isEmpty());
            EXPECT_TRUE(service->networks.isEmpty());
            EXPECT_TRUE(events.isEmpty());
        }
        TearDown();
    }
}

// ---------------------------------------------------------------------------
// The integration with the method "direct".

class DirectIntegrationTest : public loopback_networks_test {
protected:

    // The integration stops before its servers go, so it does not see their end as a lost
    // connection. The check for null allows the call by hand in the shadow test as well as gtest's
    // own.
    void TearDown() override
    {
        if (integration) {
            integration->stop();
            integration.reset();
        }
        servers.by_id.clear();
        drain_deferred();
    }

    // Starts the integration against the generic network's server and waits
    // until it can do high definition.
    void start(int network_edge = edge)
    {
        ASSERT_TRUE(servers.listen(enums::GenericBackgroundRemoval, network_edge));
        integration = std::make_unique<olv::ml_integration>();
        // The address carries the method, the host, the port base and the process. The number
        // after the host is the base, not the port of a server; the generic network listens 250
        // above it.
        integration->init(QStringLiteral("direct://127.0.0.1:%1/GenericBackgroundRemoval").arg(servers.base), 1);
        // True before any network has answered, so it says nothing about readiness; that is what
        // the wait below is for.
        ASSERT_TRUE(integration->is_initialised());
        // The cast shows that the method in the address has selected this service class and no
        // other.
        ASSERT_NE(qobject_cast<DirectMLService*>(integration->details()->service), nullptr);
        EXPECT_EQ(integration->details()->service->parent(), integration.get());
        ASSERT_TRUE(wait_for([this] { return integration->hd_background_removal_available(); }));
    }

    // For the tests that use start(), which serves the generic network alone.
    DirectStandinServer& server() { return servers.at(QStringLiteral("SGenericSegNet")); }

    // A background removal of a grey photo.
    olv::ml_task_handle* request(bool hd = false)
    {
        // The picture's content does not matter to these tests; they look at how the task ends.
        return integration->get_background_mask(ml_test::photo_of(40, 30, [](int, int) { return 0xFF808080u; }), hd);
    }

    // A failed order reaches the worker as an empty result, so the task ends
    // with the worker's own text; the service's warning keeps the cause.
    // The task ended with the service's reason, in the user's words.
    static void expect_failed_with(const handle_log& log, const QString& message)
    {
        // Checked first because the index below would be out of range for a shorter list.
        ASSERT_GE(log.events.size(), 2);
        // The log ends with two entries, finished with false and then the failure with its text,
        // in that order.
        EXPECT_EQ(log.events.at(log.events.size() - 2), QStringLiteral("finished false"));
        EXPECT_EQ(log.events.last(), QStringLiteral("failed 1 ") + message);
    }

    // The next task goes through, and stopping leaves nothing running.
    void expect_next_request_succeeds(bool hd)
    {
        // Uses the same integration as the failed task before it, which shows that one failure
        // does not block the worker or the connection.
        handle_log next(request(hd));
        ASSERT_TRUE(next.wait_end());
        EXPECT_EQ(next.events.last(), QStringLiteral("finished true"));
        // The integration is stopped here, so this helper has to be the last step of a test.
        stop_and_expect_no_thread();
    }

    // Stops the integration and checks that nothing runs afterwards.
    void stop_and_expect_no_thread()
    {
        // Copied before stop(), so the check does not depend on what stop() leaves in the
        // integration's own list. The threads are deleted later through the event loop, which does
        // not run before they are read.
        QVector<TaskWorkerThread*> workers = integration->details()->workers;
        integration->stop();
        // details() can still be read after stop(); the service in it is null by then.
        EXPECT_EQ(integration->details()->service, nullptr);
        for (TaskWorkerThread* thread : qAsConst(workers)) {
            EXPECT_TRUE(thread->isFinished());
        }
    }

    std::unique_ptr<olv::ml_integration> integration;
};

TEST_F(DirectIntegrationTest, MasksArriveInStandardAndHighDefinition)
{
    // A network size other than the default, to show that the image is scaled to what the
    // definition announces.
    const int n = 64;
    start(n);
    // The network marks what is bright in the image it received; the photo
    // is bright in its top-left quarter only. The expanded box is the whole
    // image, so that the high-definition order covers the whole photo.
    server().set_compute([](const QImage& image, int size) {
        olv_standin::direct_result result;
        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        // The threshold sits midway between the photo's black and white, so JPEG noise and slight
        // blur do not flip a pixel away from the edges.
        result.image = ml_test::grey_image(size, size, [&](int x, int y) { return grey.pixelColor(x, y).red() > 128 ? 255 : 0; });
        result.precise_bb = {0, 0, size / 2, size / 2};
        result.expanded_bb = {0, 0, size, size};
        return result;
    });
    // Neither square nor the network's size, so swapped sides or a missing scaling step would show
    // in the mask.
    const int width = 120;
    const int height = 80;
    for (bool hd : {false, true}) {
        SCOPED_TRACE(hd);
        // The server's list grows over both rounds, so each round is measured by the difference.
        const int queued_before = server().queued_tasks().size();
        olv::ml_task_handle* handle = integration->get_background_mask(
            ml_test::photo_of(width, height,
                              [&](int x, int y) { return x < width / 2 && y < height / 2 ? 0xFFFFFFFFu : 0xFF000000u; }),
            hd);
        ASSERT_NE(handle, nullptr);
        handle_log log(handle);
        ASSERT_TRUE(log.wait_end());
        ASSERT_EQ(log.events.last(), QStringLiteral("finished true"));
        // High definition takes two network orders for one task: a first pass, then one on the
        // area given by the expanded box.
        EXPECT_EQ(server().queued_tasks().size() - queued_before, hd ? 2 : 1);

        const std::any result = handle->get_result();
        // The pointer form of any_cast gives null for a wrong type instead of throwing. It points
        // into the local result, which must outlive the mask's use.
        const mask8* mask = std::any_cast<mask8>(&result);
        ASSERT_NE(mask, nullptr);
        ASSERT_EQ(mask->width, width);
        ASSERT_EQ(mask->height, height);
        // Away from the quarter's edges (scaling blurs them), the subject is 0
        // and the rest 255.
        for (int y = 0; y < height; y += 3) {
            for (int x = 0; x < width; x += 3) {
                // Skips the columns 55 to 65 and the rows 35 to 45, around the edges at 60 and 40.
                if (std::abs(x - width / 2) < 6 || std::abs(y - height / 2) < 6) {
                    continue;
                }
                // The mask is the reverse of the network's image: what the network marks with 255
                // becomes 0.
                const int expected = x < width / 2 && y < height / 2 ? 0 : 255;
                // Rows follow each other without padding, so pixel (x, y) is at y * width + x. For
                // (3, 6) that is 6 * 120 + 3 = 723.
                ASSERT_EQ(mask->data[size_t(y) * size_t(width) + size_t(x)], expected) << x << ", " << y;
            }
        }
    }
    stop_and_expect_no_thread();
}

TEST_F(DirectIntegrationTest, AServiceNotStartedEndsTheTaskSayingSoInsteadOfATechnicalFault)
{
    const int base = unserved_base(enums::GenericBackgroundRemoval);
    ASSERT_GT(base, 0);
    integration = std::make_unique<olv::ml_integration>();
    integration->init(QStringLiteral("direct://127.0.0.1:%1/GenericBackgroundRemoval").arg(base), 1);
    // The integration counts as initialised with no network reachable, so the failure has to come
    // through the task.
    ASSERT_TRUE(integration->is_initialised());
    handle_log log(request());
    ASSERT_TRUE(log.wait_end());
    expect_failed_with(log, direct_ml_protocol::user_message::not_ready());
}

TEST_F(DirectIntegrationTest, AnUnreadableAnswerEndsTheTaskSayingSo)
{
    start();
    // Keeps the order unconfirmed, so the unreadable line is the first answer the client gets to
    // its image.
    server().set_hold_queued(true);
    handle_log log(request());
    // The line must arrive while the order is open; sent earlier it would not meet a waiting task.
    ASSERT_TRUE(wait_for([this] { return server().received_count() == 1; }));
    server().send_line("garbage, not a line of the protocol");
    ASSERT_TRUE(log.wait_end());
    expect_failed_with(log, direct_ml_protocol::user_message::unreadable_answer());
    // Without this the next request would wait for its confirmation for ever.
    server().set_hold_queued(false);
    expect_next_request_succeeds(false);
}

TEST_F(DirectIntegrationTest, AnErrorAnswerEndsTheTask)
{
    start();
    // One error answer only, so the request at the end of the test is computed normally.
    server().answer_error(1);
    std::vector<captured_message> messages;
    handle_log log(request());
    {
        message_capture capture;
        ASSERT_TRUE(log.wait_end());
        messages = capture.take();
    }
    // The server's own words are wrapped by service_error(), and the same full text must reach
    // both the task and the log.
    const QString message = direct_ml_protocol::user_message::service_error("The network refused the image.");
    expect_failed_with(log, message);
    EXPECT_TRUE(logged(messages, QtWarningMsg, "ml.direct", QStringLiteral("SGenericSegNet: order failed: ") + message));
    expect_next_request_succeeds(false);
}

TEST_F(DirectIntegrationTest, AFailedComputationEndsItsTaskWithTheServicesWordsOnAConnectionThatStays)
{
    start();
    const QString words = QStringLiteral("The AI service could not compute this mask: its network runtime stopped; "
                                         "it has been restarted. Try again.");
    // The service answers the queued image's task with an "error" line.
    server().set_async_compute([words](olv_standin::direct_image_source, int, olv_standin::direct_result_sink done) {
        olv_standin::direct_result failed;
        failed.failure = words;
        QTimer::singleShot(0, [done, failed] { done(failed); });
        return olv_standin::direct_job_drop([] {});
    });
    handle_log log(request());
    ASSERT_TRUE(log.wait_end());
    expect_failed_with(log, words);
    // An error answer concerns one task and is no protocol fault: the client must not reconnect,
    // so the count is still 1 after the next request too.
    EXPECT_EQ(server().accepted_count(), 1);
    EXPECT_EQ(server().client_count(), 1) << "the connection stays";
    // An empty function takes the hook away, so the server computes results itself again.
    server().set_async_compute(olv_standin::direct_async_compute());
    expect_next_request_succeeds(false);
    EXPECT_EQ(server().accepted_count(), 1);
}

TEST_F(DirectIntegrationTest, ADropWhileTheResultIsPendingEndsTheTaskAndTheNetworkComesBack)
{
    start();
    server().set_hold_results(true);
    std::vector<captured_message> messages;
    handle_log log(request());
    // The drop has to hit a task that is already confirmed and computed; earlier it would test
    // another way of failing.
    ASSERT_TRUE(wait_for([&] { return server().held_results() == 1; }));
    {
        message_capture capture;
        server().drop_connections();
        ASSERT_TRUE(log.wait_end());
        messages = capture.take();
    }
    const QString message = direct_ml_protocol::user_message::connection_lost();
    expect_failed_with(log, message);
    EXPECT_TRUE(logged(messages, QtWarningMsg, "ml.direct", QStringLiteral("SGenericSegNet: order failed: ") + message));

    // The connection returns by itself with the network's definition.
    server().set_hold_results(false);
    ASSERT_TRUE(wait_for([&] { return integration->hd_background_removal_available(); }));
    // Asks for high definition, which depends on the definition received anew with the second
    // connection.
    expect_next_request_succeeds(true);
}

TEST_F(DirectIntegrationTest, AShadowMaskArrivesInBothModesWithTheParametersOfTheDefinition)
{
    // The photo: a grey object (40, 20)-(79, 59) on black. The shadow
    // network returns its canvas's lowest quarter lit at 200; the parameters
    // line is the shadow network's own (numbers as JSON doubles), only
    // "supports_hd_mode" differs between the rows.
    const int n = 64;
    const int width = 120;
    const int height = 80;
    // Both corner points belong to a QRect made this way, so the object measures 40 x 40 pixels.
    const QRect bounds(QPoint(40, 20), QPoint(79, 59));
    // A lit canvas pixel of 200 arrives as 199 and is reversed, which gives 56. In the first mode
    // the canvas covers the whole photo, so its lowest quarter starts at row 60 of 80. In the
    // second, 18 + 56 * 3 / 4 = 60 is the first lit row and 73 the last; points left of column 36,
    // right of 83 or below 73 lie outside the canvas and stay 255.
    const struct {
        bool hd;
        std::vector<std::pair<QPoint, int>> expected; // the handle's mask: 255 is no shadow
    } rows[] = {
        {false, {{QPoint(60, 10), 255}, {QPoint(60, 40), 255}, {QPoint(5, 75), 255 - 199}, {QPoint(115, 75), 255 - 199}}},
        // The canvas is 48 x 56 with the object at (4, 2): (36, 18)-(83, 73)
        // of the photo, its lowest quarter from row 60.
        {true,
         {{QPoint(5, 75), 255}, {QPoint(60, 40), 255}, {QPoint(60, 66), 255 - 199}, {QPoint(34, 66), 255},
          {QPoint(86, 66), 255}, {QPoint(60, 76), 255}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hd);
        ASSERT_TRUE(servers.listen(enums::CarBackgroundRemovalWithShadowGen, n));
        DirectStandinServer& shadow = servers.at(QStringLiteral("SCarShadowGenNet"));
        // Starts from the server's own parameters and replaces one key, so the rest stays
        // consistent with the network size.
        QJsonObject parameters = QJsonDocument::fromJson(shadow.parameters_line()).object().value("parameters").toObject();
        parameters.insert(QStringLiteral("supports_hd_mode"), row.hd);
        // Has to happen before the integration connects, since the definition is announced on
        // connecting.
        shadow.set_network_parameters(parameters);
        shadow.set_recording(true);
        shadow.set_compute([](const QImage&, int size) {
            olv_standin::direct_result result{};
            // With a size of 64 the rows 48 to 63 are lit. The received image is ignored, so the
            // expected values depend on the placing of the canvas alone.
            result.image = ml_test::grey_image(size, size, [size](int, int y) { return y >= size * 3 / 4 ? 200 : 0; });
            return result;
        });
        integration = std::make_unique<olv::ml_integration>();
        integration->init(
            QStringLiteral("direct://127.0.0.1:%1/CarBackgroundRemovalWithShadowGen").arg(servers.base), 1);
        ASSERT_TRUE(integration->is_initialised());
        // Waits for the shadow network's definition in particular; the segmentation network of the
        // same process need not be ready for this task.
        ASSERT_TRUE(wait_for([this] { return integration->details()->service->haveServiceIODef(enums::Car_ShadowGen); }));
        EXPECT_TRUE(integration->generate_shadow_mask_available());

        handle_log log(integration->generate_shadow_mask(
            ml_test::photo_of(width, height, [&](int x, int y) { return bounds.contains(x, y) ? 0xFF808080u : 0xFF000000u; }),
            bounds));
        ASSERT_TRUE(log.wait_end());
        ASSERT_EQ(log.events.last(), QStringLiteral("finished true"));
        // Both modes take a single order on the shadow network and none on the segmentation
        // network, as the object's bounds come from the caller.
        EXPECT_EQ(shadow.queued_tasks().size(), 1);
        EXPECT_EQ(servers.at(QStringLiteral("SCarSegNet")).queued_tasks().size(), 0);
        const std::any result = log.handle->get_result();
        const mask8* mask = std::any_cast<mask8>(&result);
        ASSERT_NE(mask, nullptr);
        ASSERT_EQ(mask->width, width);
        ASSERT_EQ(mask->height, height);
        for (const auto& [at, value] : row.expected) {
            EXPECT_EQ(mask->data[size_t(at.y()) * size_t(width) + size_t(at.x())], value) << at.x() << ", " << at.y();
        }
        stop_and_expect_no_thread();
        // The next row needs new servers with other parameters, and they must not meet the old
        // integration.
        TearDown();
    }
}

TEST_F(DirectIntegrationTest, StoppingWithATaskWaitingForItsResultReturns)
{
    start();
    server().set_hold_results(true);
    handle_log log(request());
    // From here on the worker is waiting for a result that will never be sent, so stop() has to
    // wake it; otherwise joining its thread would hang.
    ASSERT_TRUE(wait_for([&] { return server().held_results() == 1; }));
    stop_and_expect_no_thread();
    EXPECT_FALSE(integration->is_initialised());
    EXPECT_FALSE(log.ended()) << "a stopped integration drops its tasks without a signal";
}

} // namespace
