// The ML service interface: the process table and its capability tests over a
// small fake service, the text form of order codes, the order handle's error
// slots and private data, and the interface's defaults.
#include "ml/ml_service_interface.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace enums;

// Offers exactly the codes it is given and remembers which codes it was asked.
class fake_service : public MLServiceInterface {
public:
    // The tests assign this directly, and both overrides below read it at the time of the call, so
    // changing it between two calls changes the answer of the next capability test.
    QSet<StableOrderCode> offered;
    // Filled by haveServiceIODef alone, in call order and with duplicates kept. A question asked
    // through getServiceIODef leaves no trace here.
    std::vector<StableOrderCode> asked;

    bool haveServiceIODef(StableOrderCode code) override
    {
        asked.push_back(code);
        return offered.contains(code);
    }
    std::optional<MLServiceIODef> getServiceIODef(StableOrderCode code) override
    {
        // The definition is default-constructed, so only its presence tells anything. It is
        // present for exactly the codes that haveServiceIODef accepts.
        return offered.contains(code) ? std::optional<MLServiceIODef>(MLServiceIODef{}) : std::nullopt;
    }
    QList<StableOrderCode> availableServices() override { return offered.values(); }
    bool isConnected() override { return true; }
    // No test here places an order. This override and the next one only make the class concrete.
    MLServiceHandle* createNewOrder(StableOrderCode, task_info*) override { return nullptr; }
    void submitOrderData(MLServiceHandle*, QByteArray) override {}
};

TEST(MlProcessTable, HoldsTheCodesOfEveryProcess)
{
    // The expected row of one process. The codes are compared as sets, so their order in the table
    // does not matter.
    struct row {
        MLProcess process;
        QSet<StableOrderCode> sd;
        QSet<StableOrderCode> hd;
    };
    // Two rows differ in shape from the rest: the shadow code stands among the standard codes
    // only, and the Tavin process needs the same single code in both definitions.
    const std::vector<row> rows = {
        {CarBackgroundRemoval, {Car_BackgroundRemoval_Studio_SD}, {Car_BackgroundRemoval_Studio_HD}},
        {CarBackgroundRemovalWithShadowGen, {Car_BackgroundRemoval_Studio_SD, Car_ShadowGen},
         {Car_BackgroundRemoval_Studio_HD}},
        {TavinBackgroundRemoval, {Tavin_BackgroundRemoval}, {Tavin_BackgroundRemoval}},
        {GenericBackgroundRemoval, {Generic_Background_Removal_SD}, {Generic_Background_Removal_HD}},
        {FashionBackgroundRemoval, {Fashion_Background_Removal_SD}, {Fashion_Background_Removal_HD}},
    };
    fake_service service;
    // The equal size and the loop together pin the whole table: each process listed here is found,
    // and there is no room for another one.
    EXPECT_EQ(service.process_table().size(), int(rows.size()));
    for (const row& r : rows) {
        SCOPED_TRACE(int(r.process));
        const ProcessInformation info = service.process_information(r.process);
        // A process missing from the table reads as not capable of high definition, so this also
        // shows that the row was really found.
        EXPECT_TRUE(info.hd_capable);
        EXPECT_EQ(info.sd_codes, r.sd);
        EXPECT_EQ(info.hd_codes, r.hd);
    }

    // A process outside the table reads as a row without high definition.
    const ProcessInformation missing = service.process_information(MLProcess(5));
    // The process values run from 0 to 4, so 5 is the first one past the table.
    EXPECT_FALSE(missing.hd_capable);
    EXPECT_TRUE(missing.sd_codes.isEmpty());
    EXPECT_TRUE(missing.hd_codes.isEmpty());
    service.offered = {Car_BackgroundRemoval_Studio_SD, Car_BackgroundRemoval_Studio_HD};
    EXPECT_TRUE(missing.can_perform(&service)); // nothing needed
    // An empty set of high-definition codes does not count as being able to do high definition:
    // the answer is no although no code is missing.
    EXPECT_FALSE(missing.can_perform_hd(&service));
    // Neither answer above cost a question to the service.
    EXPECT_TRUE(service.asked.empty());
}

TEST(MlProcessTable, CapabilityFollowsTheOfferedCodes)
{
    fake_service service;
    // One copy of the row serves all the steps below, because the answer is worked out from the
    // service's offer at each call and is not kept in the row.
    const ProcessInformation shadow = service.process_information(CarBackgroundRemovalWithShadowGen);

    service.offered = {Car_BackgroundRemoval_Studio_SD, Car_BackgroundRemoval_Studio_HD};
    // Both background codes are offered, but the shadow code belongs to the standard set, and the
    // high-definition test requires that set too. Both answers are therefore no.
    EXPECT_FALSE(shadow.can_perform(&service));
    EXPECT_FALSE(shadow.can_perform_hd(&service));
    service.offered.insert(Car_ShadowGen);
    EXPECT_TRUE(shadow.can_perform(&service));
    EXPECT_TRUE(shadow.can_perform_hd(&service));
    // Without the high-definition code the two remaining codes still cover the standard set, so
    // only the second answer changes.
    service.offered.remove(Car_BackgroundRemoval_Studio_HD);
    EXPECT_TRUE(shadow.can_perform(&service));
    EXPECT_FALSE(shadow.can_perform_hd(&service));

    const ProcessInformation tavin = service.process_information(TavinBackgroundRemoval);
    service.offered = {};
    EXPECT_FALSE(tavin.can_perform(&service));
    EXPECT_FALSE(tavin.can_perform_hd(&service));
    // The same code stands in both sets, so offering it alone turns both answers to yes at once.
    service.offered = {Tavin_BackgroundRemoval};
    EXPECT_TRUE(tavin.can_perform(&service));
    EXPECT_TRUE(tavin.can_perform_hd(&service));

    // MLProcess(7) is outside the table and needs no code, yet a null service still gets no for an
    // answer. The missing service outweighs the empty set.
    for (MLProcess p : {CarBackgroundRemoval, CarBackgroundRemovalWithShadowGen, TavinBackgroundRemoval,
                        GenericBackgroundRemoval, FashionBackgroundRemoval, MLProcess(7)}) {
        SCOPED_TRACE(int(p));
        EXPECT_FALSE(service.process_information(p).can_perform(nullptr));
        EXPECT_FALSE(service.process_information(p).can_perform_hd(nullptr));
    }
}

TEST(MlProcessTable, TheFirstMissingCodeEndsTheTest)
{
    fake_service service;
    const ProcessInformation shadow = service.process_information(CarBackgroundRemovalWithShadowGen);
    EXPECT_FALSE(shadow.can_perform(&service));
    // The process needs two standard codes and nothing is offered, so the first no settles it: one
    // question, not two. Which of the two is asked is left open, as a QSet has no fixed order.
    EXPECT_EQ(service.asked.size(), 1u);

    // Without the standard codes the high-definition codes are never asked.
    service.asked.clear();
    service.offered = {Car_BackgroundRemoval_Studio_HD};
    EXPECT_FALSE(shadow.can_perform_hd(&service));
    // Without this check the loop below would pass even if no code had been asked at all.
    ASSERT_FALSE(service.asked.empty());
    for (StableOrderCode code : service.asked) {
        EXPECT_NE(code, Car_BackgroundRemoval_Studio_HD);
    }

    service.asked.clear();
    service.offered = {Car_BackgroundRemoval_Studio_SD, Car_ShadowGen, Car_BackgroundRemoval_Studio_HD};
    EXPECT_TRUE(shadow.can_perform_hd(&service));
    // Two standard codes and one high-definition code make 2 + 1 = 3 questions. The
    // high-definition code comes last because the standard set has to pass first.
    EXPECT_EQ(service.asked.size(), 3u);
    EXPECT_EQ(service.asked.back(), Car_BackgroundRemoval_Studio_HD);
}

TEST(MlOrderCodes, TextFormIsTheKeyAndHashIsCodeXorSeed)
{
    // The numbers are written out, so inserting or reordering a code fails here even when all the
    // names stay the same. The keys cover 0 to 7; 8, 9 and -1 lie outside them.
    const std::vector<std::pair<int, const char*>> keys = {
        {0, "Car_BackgroundRemoval_Studio_SD"}, {1, "Car_BackgroundRemoval_Studio_HD"},
        {2, "Car_ShadowGen"},                   {3, "Tavin_BackgroundRemoval"},
        {4, "Generic_Background_Removal_SD"},   {5, "Generic_Background_Removal_HD"},
        {6, "Fashion_Background_Removal_SD"},   {7, "Fashion_Background_Removal_HD"},
        {8, ""},                                {9, ""},
        {-1, ""},
    };
    for (const auto& [value, key] : keys) {
        SCOPED_TRACE(value);
        EXPECT_EQ(MLServiceInterface::stableOderCodeString(StableOrderCode(value)), QString::fromLatin1(key));
    }

    // Code 5 with seed 0 gives 5, code 2 with seed 0xF0 gives 0xF2, and code 0 gives back the seed
    // itself.
    EXPECT_EQ(enums::qHash(Generic_Background_Removal_HD, 0u), 5u);
    EXPECT_EQ(enums::qHash(Car_ShadowGen, 0xF0u), 0xF2u);
    EXPECT_EQ(enums::qHash(Car_BackgroundRemoval_Studio_SD, 0xDEADBEEFu), 0xDEADBEEFu);
    // Three entries with one duplicate leave two. This works only while equal codes also hash
    // equally.
    QSet<StableOrderCode> set{Car_ShadowGen, Tavin_BackgroundRemoval, Car_ShadowGen};
    EXPECT_EQ(set.size(), 2);
    EXPECT_TRUE(set.contains(Tavin_BackgroundRemoval));
    EXPECT_FALSE(set.contains(Car_BackgroundRemoval_Studio_SD));

    // The process keys are looked up by name in the connection string.
    const QMetaEnum processes = QMetaEnum::fromType<MLProcess>();
    // keyToValue returns -1 for an unknown name, so a renamed key would still compile and only
    // fail at run time, or here.
    EXPECT_EQ(processes.keyToValue("CarBackgroundRemovalWithShadowGen"), 1);
    EXPECT_EQ(processes.keyToValue("FashionBackgroundRemoval"), 4);
    EXPECT_EQ(processes.keyCount(), 5);
}

TEST(MlServiceHandle, ErrorSlotsMarkTheOrderAndOnlyFinishEmits)
{
    MLServiceHandle handle;
    EXPECT_EQ(handle.parent(), nullptr);
    EXPECT_TRUE(handle.ok);
    EXPECT_TRUE(handle.error.isEmpty());
    EXPECT_TRUE(handle.result.isEmpty());
    EXPECT_EQ(handle.private_data, nullptr);
    // A default QSize is -1 by -1 and not valid, so a size that was never set can be told from a
    // real one.
    EXPECT_EQ(handle.io_def.input.image_size, QSize(-1, -1));
    EXPECT_EQ(handle.io_def.output.image_size, QSize(-1, -1));

    // A spy records only what is emitted after it was made, so both are set up before the slot
    // runs.
    QSignalSpy finished(&handle, &MLServiceHandle::finished);
    QSignalSpy params(&handle, &MLServiceHandle::params_ready);
    handle.finish_with_error(QStringLiteral("x"));
    EXPECT_FALSE(handle.ok);
    EXPECT_EQ(handle.error, QStringLiteral("x"));
    ASSERT_EQ(finished.count(), 1);
    // The signal carries the handle itself, so one receiver can serve several orders and still
    // tell which one ended.
    EXPECT_EQ(finished.at(0).at(0).value<MLServiceHandle*>(), &handle);
    EXPECT_EQ(params.count(), 0);

    MLServiceHandle marked;
    QSignalSpy marked_finished(&marked, &MLServiceHandle::finished);
    // The earlier text shows that mark_error replaces the message even when it is called without
    // one.
    marked.error = QStringLiteral("earlier");
    marked.mark_error();
    EXPECT_FALSE(marked.ok);
    EXPECT_TRUE(marked.error.isEmpty());
    EXPECT_EQ(marked_finished.count(), 0);

    // Both slots can be invoked by name, without a message.
    MLServiceHandle by_name;
    QSignalSpy by_name_finished(&by_name, &MLServiceHandle::finished);
    // The lookup by name needs a form of the slot without arguments, which moc provides for a
    // default argument. On the same thread the call runs at once, so its effect can be read on the
    // next line.
    ASSERT_TRUE(QMetaObject::invokeMethod(&by_name, "finish_with_error"));
    EXPECT_FALSE(by_name.ok);
    EXPECT_TRUE(by_name.error.isEmpty());
    EXPECT_EQ(by_name_finished.count(), 1);
    ASSERT_TRUE(QMetaObject::invokeMethod(&by_name, "mark_error", Q_ARG(QString, QStringLiteral("late"))));
    EXPECT_EQ(by_name.error, QStringLiteral("late"));
    // Still 1: mark_error changed the message of an order that had already finished, but did not
    // finish it again.
    EXPECT_EQ(by_name_finished.count(), 1);
}

TEST(MlServiceHandle, PrivateDataIsStoredOnTheHandle)
{
    MLServiceHandle handle;
    QObject state;
    MLServiceInterface::set_handle_private(&handle, &state);
    EXPECT_EQ(handle.private_data, &state);
    EXPECT_EQ(MLServiceInterface::get_handle_private(&handle), &state);
    MLServiceInterface::set_handle_private(&handle, nullptr);
    EXPECT_EQ(MLServiceInterface::get_handle_private(&handle), nullptr);
    // A null handle gives the same answer as a handle that holds nothing, so a caller cannot tell
    // the two apart by this result.
    EXPECT_EQ(MLServiceInterface::get_handle_private(nullptr), nullptr);
    MLServiceInterface::set_handle_private(nullptr, &state); // no handle: nothing to store
}

TEST(MlServiceInterface, DefaultsOfTheOptionalOperations)
{
    // The spy keeps each argument as a QVariant, so the status type has to be known to the
    // meta-type system before the first emission is recorded.
    qRegisterMetaType<MLServiceInterface::ServiceStatus>();
    fake_service service;
    QSignalSpy updated(&service, &MLServiceInterface::availableServicesUpdated);
    QSignalSpy status(&service, &MLServiceInterface::statusChanged);
    EXPECT_EQ(service.createWidget(nullptr), nullptr);
    // The fake does not override this, so the base version runs, once directly and once by name.
    // The counts below show that it announces nothing by itself.
    service.refreshAvailableServices();
    EXPECT_TRUE(QMetaObject::invokeMethod(&service, "refreshAvailableServices"));
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(status.count(), 0);

    emit service.statusChanged(MLServiceInterface::Busy);
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.at(0).at(0).value<MLServiceInterface::ServiceStatus>(), MLServiceInterface::Busy);
    EXPECT_EQ(int(MLServiceInterface::Unavailable), 0);
    EXPECT_EQ(int(MLServiceInterface::Ready), 1);
    EXPECT_EQ(int(MLServiceInterface::Busy), 2);

    // The operations are slots in this order, after QObject's own.
    const QMetaObject* meta = &MLServiceInterface::staticMetaObject;
    // indexOfSlot compares normalized text, so the enum has to carry its namespace here. A
    // signature that is not found gives -1.
    const int refresh = meta->indexOfSlot("refreshAvailableServices()");
    const int create = meta->indexOfSlot("createNewOrder(enums::StableOrderCode,task_info*)");
    const int submit = meta->indexOfSlot("submitOrderData(MLServiceHandle*,QByteArray)");
    ASSERT_GE(refresh, 0);
    // With refresh at 0 or above, these two strict comparisons also prove that the other slots
    // exist, since a missing one would be -1.
    EXPECT_LT(refresh, create);
    EXPECT_LT(create, submit);
}

} // namespace
