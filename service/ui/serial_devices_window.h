#pragma once
// Serial Devices: what discovery finds (path, by-id name, USB ids, maker,
// product, serial string, driver, the COM numbers that name it, whether this
// user may open it, who holds it), looked at again when a cable comes or
// goes; "Use as COM N" maps a device, or any path typed, as the command
// line's port set does.

#include <string>
#include <vector>

#include <QDialog>
#include <QTimer>

#include "discovery/serial_devices.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace tolvan {

namespace serial_devices_texts {
inline constexpr const char* kTitle = "Serial Devices";
inline constexpr const char* kNone = "No serial device found. Plug in the radio's cable, or type the device's path below.";
inline constexpr const char* kFound = "%1 serial devices";
inline constexpr const char* kHeads[] = {"Path",   "By-id",  "VID:PID",  "Manufacturer", "Product",
                                         "Serial", "Driver", "COM",      "May open",     "Held by"};
inline constexpr const char* kYes = "yes";
inline constexpr const char* kNo = "no";
inline constexpr const char* kDevice = "Device:";
inline constexpr const char* kUseAs = "&Use as COM";
inline constexpr const char* kHostCheck = "Check This &Computer...";
inline constexpr const char* kClose = "Close";
inline constexpr const char* kSet = "COM %1 now names %2";
inline constexpr const char* kCannotSet = "Cannot set the COM port !!";
inline constexpr const char* kNoMatch = "no serial device matches %1";
inline constexpr const char* kAmbiguous = "%1 matches %2 serial devices; name one of them";
inline constexpr const char* kMalformed = "%1 is no device: a path, a by-id name, ttyUSB0 or usb:VID:PID[:SERIAL]";
inline constexpr const char* kTableName = "devices";
inline constexpr const char* kFieldName = "devicePath";
}  // namespace serial_devices_texts

class SerialDevicesWindow : public QDialog {
    Q_OBJECT

public:
    // How often the device folder is looked at for cables plugged in or out.
    static constexpr int kPollMs = 1000;

    explicit SerialDevicesWindow(QWidget* parent = nullptr);

    // Scans again.
    void refresh();
    // What the timer does: scans again when a device file or link came or went.
    void checkForChanges();
    // Maps COM port to the device the selector names; empty when done, else the reason.
    QString useAs(int port, const QString& selector);

    const std::vector<discovery::SerialDevice>& devices() const { return devices_; }
    QTableWidget* table() const { return table_; }
    QLineEdit* deviceField() const { return device_; }
    QComboBox* portBox() const { return port_; }
    QString message() const;

signals:
    void hostCheckRequested();

private:
    // The names in the device folder and its by-id links: a change means a cable came or went.
    std::string devicesSignature() const;
    void useChosen();

    std::vector<discovery::SerialDevice> devices_;
    std::string signature_;
    QTimer poll_;
    QLabel* count_ = nullptr;
    QLabel* message_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLineEdit* device_ = nullptr;
    QComboBox* port_ = nullptr;
};

}  // namespace tolvan
