// tarvolo-cli sdo read NODE INDEX SUB [INDEX SUB ...] [--type T] [--eds FILE] [--json]
// tarvolo-cli sdo read NODE --eds FILE --all
// tarvolo-cli sdo write NODE INDEX SUB VALUE [--type T]
// SDO transfers, expedited or segmented, with the client the
// object-dictionary window uses; values are typed and shown as it does.
// Several objects are read in one call, one after the other on one open bus,
// so that a script pays the program's start once.
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdio>
#include <optional>
#include <vector>

#include "canopen/sdo_abort_text.h"
#include "canopen/sdo_client.h"
#include "cli/cli.h"
#include "link/hex_text.h"
#include "od/eds.h"
#include "od/values.h"

namespace cli {

namespace {

struct SdoArguments {
    bool write = false;
    int node = 0;
    uint16_t index = 0;
    uint8_t sub = 0;
    QString value;
    std::optional<uint16_t> type;
    bool json = false;  // read: one JSON object instead of the value
};

std::string known_types() {
    return od::type_names().join(QStringLiteral(", ")).toStdString();
}

// Hexadecimal as the object dictionary writes it ("6064", "0x6064" or "6064h"), up to `max`.
bool parse_hex(const std::string& text, uint32_t max, uint32_t& out) {
    uint32_t v = 0;
    if (!parse_hex_number(text, v) || v > max) return false;
    out = v;
    return true;
}

// Returns kOk with `out` filled, or the exit code of the bad argument.
int parse_sdo_arguments(const Args& all, SdoArguments& out) {
    Args args;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == "--json") {
            out.json = true;
            continue;
        }
        if (all[i] != "--type") {
            args.push_back(all[i]);
            continue;
        }
        if (i + 1 >= all.size()) return bad_arguments("--type needs a type: " + known_types());
        out.type = od::parse_type_name(QString::fromStdString(all[++i]));
        if (!out.type)
            return bad_arguments("--type: unknown type '" + all[i] + "'; the types are " +
                                 known_types() + ", or a type's code (0x0007)");
    }
    if (args.empty() || (args[0] != "read" && args[0] != "write"))
        return bad_arguments("sdo takes read or write");
    out.write = args[0] == "write";
    if (out.write && out.json) return bad_arguments("--json goes with sdo read");
    if (args.size() != (out.write ? 5u : 4u))
        return bad_arguments(out.write ? "sdo write takes NODE INDEX SUB VALUE"
                                       : "sdo read takes NODE INDEX SUB");
    long node = 0;
    uint32_t index = 0, sub = 0;
    if (!parse_int(args[1], 1, 127, node))
        return bad_arguments("sdo: NODE is a node ID from 1 to 127");
    if (!parse_hex(args[2], 0xFFFF, index) || index == 0)
        return bad_arguments("sdo: INDEX is hexadecimal, 1 to FFFF (6064, 0x6064, 6064h)");
    if (!parse_hex(args[3], 0xFF, sub)) return bad_arguments("sdo: SUB is hexadecimal, 0 to FF");
    out.node = int(node);
    out.index = uint16_t(index);
    out.sub = uint8_t(sub);
    if (!out.write) return kOk;
    out.value = QString::fromStdString(args[4]);
    if (out.type) {
        const od::Encoded e = od::encode_value(*out.type, out.value, out.node);
        if (!e.ok()) return bad_arguments("sdo write: " + e.error.toStdString());
    } else if (const od::Number n = od::evaluate_number(out.value, out.node); !n.ok()) {
        return bad_arguments("sdo write: without --type VALUE is an integer; '" + args[4] +
                             "' is not one (" + n.error.toStdString() + ")");
    }
    return kOk;
}

QString hex(uint32_t value, int digits) {
    return QString::fromStdString(hex_h(value, digits));
}

// An abort's meaning as the terminal's language asks: English alone, or the
// Chinese with the English as the windows show it.
QString abort_meaning(uint32_t code) {
    return terminal_in_english() ? canopen::sdo_abort_meaning(code).english
                                 : canopen::sdo_abort_text(code);
}

int report_failure(const canopen::SdoResult& r, const SdoArguments& a) {
    const QString object = QStringLiteral("%1 sub %2").arg(hex(a.index, 4), hex(a.sub, 2));
    using Outcome = canopen::SdoResult::Outcome;
    QString text;
    const QString reason = in_terminal_language(r.reason_text());
    if (r.outcome == Outcome::ServerAbort)
        text = QStringLiteral("node %1 refused %2: abort %3: %4")
                   .arg(a.node)
                   .arg(object, QString::fromStdString(canopen::abort_code_text(r.abort_code)),
                        abort_meaning(r.abort_code));
    else if (r.outcome == Outcome::ClientAbort)
        text = QStringLiteral("transfer of %1 with node %2 aborted: abort %3: %4")
                   .arg(object)
                   .arg(a.node)
                   .arg(QString::fromStdString(canopen::abort_code_text(r.abort_code)),
                        abort_meaning(r.abort_code)) +
               (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
    else
        text = QStringLiteral("the adapter refused the frame");
    return failed(text.toStdString());
}

// Without --type a written integer takes the size of the object, which a read
// tells: 1, 2 or 4 bytes, signed when the value is negative.
std::optional<uint16_t> type_of_size(int size, bool negative) {
    switch (size) {
        case 1:
            return negative ? od::Integer8 : od::Unsigned8;
        case 2:
            return negative ? od::Integer16 : od::Unsigned16;
        case 4:
            return negative ? od::Integer32 : od::Unsigned32;
        default:
            return std::nullopt;
    }
}

// Printable ASCII, perhaps ended by NULs: what a VISIBLE_STRING holds.
bool is_text(const QByteArray& data) {
    const int end = data.indexOf('\0') < 0 ? data.size() : data.indexOf('\0');
    if (end == 0) return false;
    for (int i = 0; i < data.size(); ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (i < end ? (c < 0x20 || c > 0x7E) : c != 0) return false;
    }
    return true;
}

// The type a read without --type is shown as: 1, 2 or 4 bytes as an unsigned
// integer, other lengths of printable text as a string; none: the bytes.
std::optional<uint16_t> type_of_data(const QByteArray& data) {
    if (const auto as = type_of_size(data.size(), false)) return as;
    if (is_text(data)) return od::VisibleString;
    return std::nullopt;
}

void print_read_value(const QByteArray& data, const std::optional<uint16_t>& type) {
    if (type) {
        std::printf("%s\n", qPrintable(od::format_value(*type, data)));
        return;
    }
    // Untyped: an integer with its hex, a text, else the bytes.
    const std::optional<uint16_t> as = type_of_data(data);
    if (as && *as != od::VisibleString)
        std::printf("%s (%s)\n", qPrintable(od::format_value(*as, data)),
                    qPrintable(od::format_value(*as, data, od::Shown::Hex)));
    else if (as)
        std::printf("%s\n", qPrintable(od::format_value(*as, data)));
    else
        std::printf("%s\n", qPrintable(od::hex_bytes(data)));
}

// One JSON object for scripts: {"node":1,"index":"1018h","sub":"02h",
// "type":"UNSIGNED32","value":1026,"bytes":"02 04 00 00"}; an integer value
// is a JSON number, any other a string; "type" is null for bare bytes.
void print_read_json(const SdoArguments& a, const QByteArray& data) {
    const std::optional<uint16_t> type = a.type ? a.type : type_of_data(data);
    QJsonObject o;
    o[QStringLiteral("node")] = a.node;
    o[QStringLiteral("index")] = hex(a.index, 4);
    o[QStringLiteral("sub")] = hex(a.sub, 2);
    o[QStringLiteral("type")] = type ? QJsonValue(od::type_name(*type)) : QJsonValue();
    const QString shown = type ? od::format_value(*type, data) : od::hex_bytes(data);
    bool integer = false;
    const qint64 number = shown.toLongLong(&integer);
    const bool numeric = type && (od::is_signed_integer(*type) || od::is_unsigned_integer(*type));
    o[QStringLiteral("value")] = numeric && integer ? QJsonValue(number) : QJsonValue(shown);
    o[QStringLiteral("bytes")] = od::hex_bytes(data);
    std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
}

// The node's frames a transfer passed over, on standard error: they answered no
// request of it (a node repeating a reply), so the result stands without them.
canopen::SdoResult noted(const canopen::SdoResult& r) {
    if (r.passed_over_count > 0)
        std::fprintf(stderr, "tarvolo-cli: note: %s\n",
                     in_terminal_language(r.passed_over_text()).toStdString().c_str());
    return r;
}

int run_write(canopen::SdoClient& client, SdoArguments& a) {
    if (!a.type) {
        const canopen::SdoResult size = noted(client.upload(a.index, a.sub));
        if (!size.ok()) {
            report_failure(size, a);
            return failed(
                "without --type the object is read first to learn its size; "
                "give --type to write it unread");
        }
        a.type = type_of_size(size.data.size(), od::evaluate_number(a.value, a.node).negative);
        if (!a.type)
            return failed("the object holds " + std::to_string(size.data.size()) +
                          " bytes: give --type");
    }
    const od::Encoded e = od::encode_value(*a.type, a.value, a.node);
    if (!e.ok()) return bad_arguments("sdo write: " + e.error.toStdString());
    const canopen::SdoResult r = noted(client.download(a.index, a.sub, e.bytes));
    if (!r.ok()) return report_failure(r, a);
    std::printf("%s written (%s, %s)\n", qPrintable(od::format_value(*a.type, e.bytes)),
                qPrintable(od::type_name(*a.type)), qPrintable(od::hex_bytes(e.bytes)));
    return kOk;
}

// The objects of one `sdo read` of several (or of an EDS), in the order asked.
struct ReadList {
    int node = 0;
    std::vector<SdoArguments> objects;  // each with the type it is shown by, if known
    bool all = false;                   // every readable entry of the EDS: lines name the object
};

// A read of more than one object, or one that names an EDS.
bool reads_several(const Args& args) {
    if (args.empty() || args[0] != "read") return false;
    size_t words = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--eds" || args[i] == "--all") return true;
        if (args[i] == "--type")
            ++i;
        else if (args[i] != "--json")  // one object's read as JSON
            ++words;
    }
    return words > 4;
}

// Returns kOk with `out` filled, or the exit code of the bad argument.
int parse_read_list(const Args& all, ReadList& out) {
    Args words;
    std::optional<uint16_t> type;
    QString eds_path;
    for (size_t i = 1; i < all.size(); ++i) {
        const std::string& w = all[i];
        if (w == "--all") {
            out.all = true;
        } else if (w == "--type" || w == "--eds") {
            if (i + 1 >= all.size()) return bad_arguments(w + " needs a value");
            const std::string& value = all[++i];
            if (w == "--eds") {
                eds_path = QString::fromStdString(value);
            } else if (!(type = od::parse_type_name(QString::fromStdString(value)))) {
                return bad_arguments("--type: unknown type '" + value + "'");
            }
        } else {
            words.push_back(w);
        }
    }
    long node = 0;
    if (words.empty() || !parse_int(words[0], 1, 127, node))
        return bad_arguments("sdo: NODE is a node ID from 1 to 127");
    out.node = int(node);
    if (out.all == (words.size() > 1) || words.size() % 2 == 0)
        return bad_arguments(
            "sdo read takes NODE INDEX SUB [INDEX SUB ...], or NODE --eds FILE --all");
    if (out.all && eds_path.isEmpty()) return bad_arguments("sdo read --all needs --eds FILE");
    od::Dictionary dictionary;
    if (!eds_path.isEmpty()) {
        od::ParseResult parsed = od::read_eds_file(eds_path);
        if (!parsed.ok())
            return failed("--eds " + eds_path.toStdString() + ": " +
                          parsed.error->text().toStdString());
        dictionary = std::move(parsed.dictionary);
    }
    auto add = [&](uint16_t index, uint8_t sub) {
        SdoArguments a;
        a.node = out.node;
        a.index = index;
        a.sub = sub;
        a.type = type;
        if (const od::Entry* e = dictionary.entry(index, sub); e && !type) a.type = e->data_type;
        out.objects.push_back(std::move(a));
    };
    if (out.all) {
        for (const od::Object& o : dictionary.objects)
            for (const od::Entry& e : o.entries)
                if (od::readable(e.access)) add(e.index, e.sub);
        return kOk;
    }
    for (size_t i = 1; i + 1 < words.size(); i += 2) {
        uint32_t index = 0, sub = 0;
        if (!parse_hex(words[i], 0xFFFF, index) || index == 0)
            return bad_arguments("sdo: INDEX is hexadecimal, 1 to FFFF (6064, 0x6064, 6064h)");
        if (!parse_hex(words[i + 1], 0xFF, sub))
            return bad_arguments("sdo: SUB is hexadecimal, 0 to FF");
        add(uint16_t(index), uint8_t(sub));
    }
    return kOk;
}

// One line per object in the order asked: its value, or nothing when the read
// failed (the reason goes to standard error), so that line n always answers
// object n. With --all each line starts with the object, as "1018 02".
int read_list(const ReadList& list) {
    canopen::SdoClient client(list.node);
    int result = kOk;
    for (const SdoArguments& a : list.objects) {
        if (list.all) std::printf("%04X %02X ", a.index, a.sub);
        const canopen::SdoResult r = noted(client.upload(a.index, a.sub));
        if (r.ok()) {
            print_read_value(r.data, a.type);
        } else {
            std::printf("\n");
            std::fflush(stdout);
            result = report_failure(r, a);
        }
    }
    return result;
}

int run_read_list(const Args& args) {
    ReadList list;
    if (const int bad = parse_read_list(args, list); bad != kOk) return bad;
    if (!open_bus()) return kFailed;
    const int result = read_list(list);
    std::fflush(stdout);
    close_bus();
    return result;
}

}  // namespace

int run_sdo(const Args& args) {
    if (reads_several(args)) return run_read_list(args);
    SdoArguments a;
    if (const int bad = parse_sdo_arguments(args, a); bad != kOk) return bad;
    if (!open_bus()) return kFailed;
    canopen::SdoClient client(a.node);
    int result = kOk;
    if (a.write) {
        result = run_write(client, a);
    } else {
        const canopen::SdoResult r = noted(client.upload(a.index, a.sub));
        if (r.ok() && a.json)
            print_read_json(a, r.data);
        else if (r.ok())
            print_read_value(r.data, a.type);
        else
            result = report_failure(r, a);
    }
    std::fflush(stdout);
    close_bus();
    return result;
}

}  // namespace cli
