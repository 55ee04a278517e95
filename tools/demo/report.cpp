/*
 * Presents the results of a run as a fixed-width text table, as CSV rows and as a PNG drawn by
 * gnuplot. The table and the CSV come from data in memory, but the plot reads the CSV from disk
 * and picks its columns by number. So writeCsv has to run before drawPlot on the same path, and a
 * change to the column order must be made in both. File and gnuplot failures come back as false
 * with a one-line message.
 */
#include "report.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

extern char** environ;

namespace {
// "%*.3f unit" for a finite value, else "n/a" in the same width.
std::string errorCell(double value, int width, const char* unit) {
    char cell[64];
    // The fallback width adds the space and the unit, so both forms line up with the headings: 15
    // + 1 + 2 = 18 characters for "mm", 16 + 1 + 3 = 20 for "deg".
    if (std::isfinite(value))
        std::snprintf(cell, sizeof cell, "%*.3f %s", width, value, unit);
    else
        std::snprintf(cell, sizeof cell, "%*s", width + 1 + static_cast<int>(std::strlen(unit)),
                      "n/a");
    return cell;
}
}  // namespace

std::string formatSummary(const std::vector<DemoDriver::Result>& results,
                          const DemoDriver::Joints& home, const DemoDriver::Joints& end,
                          bool backHome) {
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "\n%-22s %14s %18s %20s\n", "reference", "time to reach",
                  "final pos error", "final orient error");
    text += line;
    for (const auto& r : results) {
        // An unmeasured result gets its own row, so its time and error fields are not printed as
        // if they were readings.
        if (!r.measured) {
            std::snprintf(line, sizeof line, "%-22s %14s %18s %20s\n", r.name.c_str(), "not sent",
                          "-", "-");
            text += line;
            continue;
        }
        char reached[32];
        if (r.reached())
            std::snprintf(reached, sizeof reached, "%.2f s", r.seconds);
        else
            std::snprintf(reached, sizeof reached, "not reached");
        std::snprintf(line, sizeof line, "%-22s %14s %s %s\n", r.name.c_str(), reached,
                      errorCell(r.posError, 15, "mm").c_str(),
                      errorCell(r.oriError, 16, "deg").c_str());
        text += line;
    }
    if (backHome) {
        text += "\njoint drift after returning home (rad):";
        // The drift is end minus home, so a positive value means the joint stopped above its
        // starting angle.
        for (int k = 0; k < 7; ++k) {
            std::snprintf(line, sizeof line, " %+.4f", end[k] - home[k]);
            text += line;
        }
        text += "\n";
    }
    return text;
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    // The extra quote goes in before the character itself: a"b comes out as "a""b".
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

bool writeCsv(const std::string& path, const std::vector<DemoDriver::Row>& trace,
              const std::vector<DemoDriver::Result>& results, std::string* error) {
    std::ofstream out(path);
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    out << "t_s,x_mm,y_mm,z_mm,pos_error_mm,orient_error_deg,state,reference\n";
    for (const auto& row : trace) {
        // The target is an index into results; one outside it, such as -1, gives an empty
        // reference field instead of reading out of bounds.
        const std::string name = row.target >= 0 && row.target < static_cast<int>(results.size())
                                     ? results[row.target].name
                                     : "";
        char line[256];
        std::snprintf(line, sizeof line, "%.3f,%.3f,%.3f,%.3f,%.4f,%.4f,%d,", row.t, row.x, row.y,
                      row.z, row.posError, row.oriError, row.state);
        // The name is streamed separately from the fixed buffer, so a long one cannot cut the row
        // short.
        out << line << csvField(name) << "\n";
    }
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

namespace {
// gnuplot strings are written in single quotes; a path that could end such a
// string (or the line) is refused rather than passed into the script.
bool safeForScript(const std::string& path) {
    // Where char is signed, the bytes of non-ASCII letters are negative; without the cast they
    // would compare below 0x20 and the path would be refused.
    for (char c : path)
        if (c == '\'' || c == '\n' || c == '\r' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return !path.empty();
}
}  // namespace

bool drawPlot(const std::string& csvPath, const std::string& pngPath, std::string* error) {
    if (!safeForScript(csvPath) || !safeForScript(pngPath)) {
        *error = "plot paths must not contain quotes or control characters";
        return false;
    }
    const std::string script = pngPath + ".gp";
    {
        // The inner scope closes the stream at its end, which flushes the script to disk before
        // gnuplot opens it.
        std::ofstream gp(script);
        if (!gp) {
            *error = "cannot write " + script;
            return false;
        }
        // Columns 5 and 6 of the CSV are the two errors, the second drawn against the right-hand
        // axis (x1y2); columns 2 to 4 are the tool position. The columnhead setting makes gnuplot
        // take the CSV's first line as headings, not data.
        gp << "set terminal pngcairo size 1400,560 font ',10'\n"
           << "set output '" << pngPath << "'\n"
           << "set datafile separator ','\n"
           << "set key autotitle columnhead\n"
           << "set multiplot layout 1,2 title 'Tool moved through its references'\n"
           << "set title 'errors against time'\nset xlabel 'time (s)'\n"
           << "set ylabel 'position error (mm)'\nset y2label 'orientation error (deg)'\n"
           << "set ytics nomirror\nset y2tics\nset grid\n"
           << "plot '" << csvPath << "' using 1:5 with lines lw 2 title 'position error (mm)', "
           << "'' using 1:6 axes x1y2 with lines lw 2 title 'orientation error (deg)'\n"
           << "unset y2tics\nunset y2label\n"
           << "set title 'tool path'\nset xlabel 'x (mm)'\nset ylabel 'y (mm)'\nset zlabel 'z "
              "(mm)'\n"
           << "set view 60,30\n"
           << "splot '" << csvPath << "' using 2:3:4 with lines lw 2 title 'tool point'\n"
           << "unset multiplot\n";
    }
    // The script path is an argument of its own, so spaces in it need no quoting here.
    const char* argv[] = {"gnuplot", script.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "gnuplot", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
        0) {
        *error = "gnuplot is not installed";
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal counts as failure too, since WIFEXITED is false then. The script is left
    // on disk either way, so it can be run again by hand.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "gnuplot failed on " + script;
        return false;
    }
    return true;
}
