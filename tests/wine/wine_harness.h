// Runs Windows programs in the Wine test prefix through the UI driver and
// reads back what they did.
//
// The prefix is made by wine_prefix.sh (the CTest fixture wine.prefix_setup)
// in WORK_DIR/prefix; this side only uses it. Every run goes through
// `xvfb-run -a wine ui_driver.exe ...` with all output sent to files: Wine's
// helper processes outlive a run and would hold a pipe open.
#ifndef WP32_TESTS_WINE_HARNESS_H
#define WP32_TESTS_WINE_HARNESS_H

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wine_harness {

enum class Answer { Ok, Cancel };

// What stands at C:\windows\system32\regsvr32.exe during a run.
enum class Regsvr32 {
    WineOwn,   // the prefix's own
    Missing,   // no file at all
    Recorder,  // regsvr32_recorder.exe, which writes its command line to a record file
};

struct DriverRun {
    std::vector<std::string> events;  // the driver's event lines (folder, answer, box, window, timeout, exit)
    std::string transcript;           // everything the run printed, for failure messages
};

class Prefix {
public:
    // workDir as given to wine_prefix.sh; driver and recorder are the
    // cross-compiled tools.
    Prefix(std::filesystem::path workDir, std::filesystem::path driver, std::filesystem::path recorder);

    // Throws std::runtime_error naming what is missing when the prefix has
    // not been set up.
    void CheckReady() const;

    std::filesystem::path DriveC() const;
    std::filesystem::path SystemDir() const;  // C:\windows\system32 on the host
    // "C:\users\<name>\Desktop", the folder Wine's folder dialog returns on OK.
    std::string Desktop() const;
    // A "C:\..." path of the prefix as a host path.
    std::filesystem::path ToHost(std::string_view windowsPath) const;

    void SetRegsvr32(Regsvr32 state);
    // Command lines written by the recorder so far, in the order written.
    std::vector<std::string> RecordedCommandLines() const;
    void ClearRecord() const;

    // `wine reg query KEY`: what it printed, empty when the key does not exist.
    std::string QueryRegistry(const std::string& key, const std::filesystem::path& logDir) const;
    void DeleteRegistryKey(const std::string& key, const std::filesystem::path& logDir) const;

    // Runs `ui_driver.exe ok|cancel program` under Xvfb; logDir receives the
    // run's output files. program is a Windows path inside the prefix.
    // wineDebug is the run's WINEDEBUG; arguments (without blanks) go on
    // the program's command line.
    DriverRun RunDriver(const std::string& program, Answer answer, const std::filesystem::path& logDir,
                        const std::string& wineDebug = "-all", const std::vector<std::string>& arguments = {}) const;

private:
    std::filesystem::path work_;
    std::filesystem::path driver_;
    std::filesystem::path recorder_;
    Regsvr32 regsvr32_ = Regsvr32::WineOwn;
};

// Every regular file below root, keyed by its path relative to root written
// with backslashes and a leading one ("\docs\guide.txt"), with its contents.
std::map<std::string, std::string> ReadTree(const std::filesystem::path& root);

}  // namespace wine_harness

#endif
