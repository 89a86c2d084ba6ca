// The release server's version manifest, as any body a server might send. An update is reported
// only for a version newer than the running one, so the same manifest never announces itself to
// the version it names. The body's first two lines are also compared as versions: keys are
// digit strings without leading zeros, and the order they give is antisymmetric.
#include "app/update_checker.h"

#include <cstddef>
#include <cstdint>

namespace {

const QString CURRENT_VERSION = QStringLiteral("1.2.0");

void expect(bool condition)
{
    if (!condition)
        __builtin_trap();
}

QStringList checked_key(const QString& version)
{
    const QStringList key = update_checker::version_key(version);
    for (const QString& number : key) {
        expect(!number.isEmpty() &&
               (number == QStringLiteral("0") || !number.startsWith(QLatin1Char('0'))));
        for (const QChar c : number)
            expect(c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    }
    return key;
}

void check_order(const QString& a, const QString& b)
{
    const QStringList key_a = checked_key(a);
    const QStringList key_b = checked_key(b);
    expect(update_checker::compare_version_keys(key_a, key_a) == 0);
    expect(update_checker::compare_version_keys(key_a, key_b) ==
           -update_checker::compare_version_keys(key_b, key_a));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> lines = body.split('\n');
    check_order(QString::fromUtf8(lines.value(0)), QString::fromUtf8(lines.value(1)));

    const std::optional<update_checker::UpdateInfo> update =
        update_checker::parse_manifest(body, CURRENT_VERSION);
    if (!update)
        return 0;
    expect(update_checker::compare_version_keys(update_checker::version_key(update->version),
                                                update_checker::version_key(CURRENT_VERSION)) > 0);
    expect(!update_checker::parse_manifest(body, update->version));
    return 0;
}
