// The qorva command line: a table of subcommands.
#include "render/render_pipeline.h"
#include "tools/commands.h"

#include <cstdio>
#include <cstring>

namespace {

struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* usage;
};

const Subcommand subcommands[] = {
    {"send", sendCommand, "send [--company NAME] [--slot N] TEXT   send one request to a running service"},
    {"make-design", makeDesignCommand,
     "make-design [--kind stripes|check|twill] [--size WxH] [--colours N] OUT.tex   write a generated "
     "design"},
    {"make-document", makeDocumentCommand,
     "make-document [--size WxH] [--no-objects] OUT.qlw   write a sample mapping document"},
    {"inspect", inspectCommand,
     "inspect FILE [--json] [--images DIR] [--overlay OUT.png]   describe a design file or a mapping "
     "document (.qlw)"},
    {"convert", convertCommand,
     "convert IN OUT   load a picture as a request would and write it as png/ppm/bmp/jpg"},
    {"render", renderCommand,
     "render [--settings INI] TEXT | --batch FILE [--shard I/N] | DOC.qlw -o OUT [--size WxH] "
     "[--design FILE;DPI;LAYER;GRIDS]...   run requests without the service"},
    {"make-sample", makeSampleCommand,
     "make-sample [--size WxH] DIR   write the bundled sample: document, designs, sim.ini, request"},
    {"serve", serveCommand,
     "serve --settings INI [--listen HOST:PORT] [--workers N] [--queue N] [--timeout S] [--quiet]   the HTTP "
     "render server"},
};

void printUsage()
{
    std::fprintf(stderr, "usage: qorva COMMAND [ARGS]\n");
    for (const Subcommand& command : subcommands)
        std::fprintf(stderr, "  qorva %s\n", command.usage);
}

} // namespace

int main(int argc, char** argv)
{
    installRenderPipeline();
    if (argc < 2) {
        printUsage();
        return 2;
    }
    for (const Subcommand& command : subcommands) {
        if (std::strcmp(argv[1], command.name) == 0)
            return command.run(argc - 1, argv + 1);
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        printUsage();
        return 0;
    }
    std::fprintf(stderr, "qorva: unknown command '%s' (qorva --help lists them)\n", argv[1]);
    return 2;
}
