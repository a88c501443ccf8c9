// The qorva command line: a table of subcommands. A subcommand is one function taking the
// arguments from its own name on (argv[0] is the subcommand) and returning the exit code;
// adding one is a line here and a declaration in tools/commands.h.
#include "app/messages.h"
#include "render/render_pipeline.h"
#include "tools/command_line.h"
#include "tools/commands.h"

#include <cstdio>
#include <cstring>

namespace {

struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary; // one line in the list of commands
};

const Subcommand subcommands[] = {
    {"render", renderCommand, "run requests (one, a batch, or a document directly) without the service"},
    {"send", sendCommand, "send one request to a running service, as the host does"},
    {"serve", serveCommand, "the HTTP render server: colourways on demand over worker processes"},
    {"inspect", inspectCommand, "describe a picture, a design file or a mapping document"},
    {"convert", convertCommand, "load a picture as a request would and write it as PNG, PPM, BMP or JPEG"},
    {"make-design", makeDesignCommand, "write a generated fabric design file"},
    {"make-document", makeDocumentCommand, "write a sample mapping document"},
    {"make-sample", makeSampleCommand, "write the bundled sample: document, designs, sim.ini, request"},
};

void printUsage(std::FILE* to)
{
    std::fprintf(to, "usage: qorva COMMAND [OPTIONS] [ARGUMENTS]   (qorva COMMAND --help for one command)\n"
                     "       qorva --version\n\ncommands:\n");
    for (const Subcommand& command : subcommands)
        std::fprintf(to, "  %-14s %s\n", command.name, command.summary);
}

} // namespace

int main(int argc, char** argv)
{
    prepareProcess(argc, argv, ProcessFront::commandLine);
    showLibraryMessages(hasEarlyFlag(argc, argv, "--verbose"));
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        printUsage(stdout);
        return 0;
    }
    if (std::strcmp(first, "--version") == 0) {
        std::printf("%s\n", qPrintable(versionText()));
        return 0;
    }
    for (const Subcommand& command : subcommands) {
        if (std::strcmp(first, command.name) == 0) {
            installRenderPipeline();
            return command.run(argc - 1, argv + 1);
        }
    }
    if (first[0] == '-')
        std::fprintf(stderr, "qorva: unknown option '%s'\n", first);
    else
        std::fprintf(stderr, "qorva: unknown command '%s'\n", first);
    printUsage(stderr);
    return 2;
}
