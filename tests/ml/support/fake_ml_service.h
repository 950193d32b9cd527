#pragma once
// An ML service for the integration's tests. Every order gets the scripted
// definition; what happens to it is scripted per order in placing order:
// answered with the scripted result object, failed with finish_with_error,
// answered late (only when send_late_answers is called), never answered, or
// refused with a null handle. It records the order codes, the JPEG images it
// received and the records it was told to forget.

#include "ml/ml_service_interface.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QVariantMap>
#include <QVector>

#include <functional>

namespace ml_test {

class FakeMlService : public MLServiceInterface {
    Q_OBJECT
public:
    enum answer_mode { answer, fail, late, never, null_handle };

    // Offers every order code; networks of edge length n; every answer is a
    // mask of value 200 with boxes over the whole network image.
    explicit FakeMlService(int n = 32, QObject* parent = nullptr);
    ~FakeMlService() override;

    // The modes of the next orders, in placing order; after them: answer.
    QList<answer_mode> modes;
    // The codes the service offers.
    QSet<enums::StableOrderCode> offered;
    int edge;
    // The "parameters" of every network's input definition.
    QVariantMap parameters;
    // The result object of an order of the code, given the JPEG received.
    std::function<QJsonObject(enums::StableOrderCode, const QByteArray&)> result;

    // What happened.
    QList<enums::StableOrderCode> placed;
    QList<QByteArray> received;
    QList<task_info*> forgotten;
    QVector<QPointer<MLServiceHandle>> orders;

    // Emits finished with the scripted result on every order that was
    // scripted late and still exists; the count of them.
    int send_late_answers();

    bool haveServiceIODef(enums::StableOrderCode code) override;
    std::optional<MLServiceIODef> getServiceIODef(enums::StableOrderCode code) override;
    QList<enums::StableOrderCode> availableServices() override;
    bool isConnected() override;

public slots:
    MLServiceHandle* createNewOrder(enums::StableOrderCode code, task_info* info) override;
    void submitOrderData(MLServiceHandle* handle, QByteArray data) override;
    void forgetOrder(task_info* info) override;

private:
    MLServiceIODef definition() const;
    void answer_with_result(MLServiceHandle* handle, const QByteArray& data);

    QHash<MLServiceHandle*, answer_mode> mode_of;
    QHash<MLServiceHandle*, enums::StableOrderCode> code_of;
    QHash<MLServiceHandle*, QByteArray> data_of;
};

// A Base64 PNG mask of n x n with value(x, y), as a service puts its "image".
QString mask_text(int n, const std::function<int(int x, int y)>& value);
// A result object: the image and boxes over the whole n x n network image.
QJsonObject mask_result(const QString& image, int n);

} // namespace ml_test
