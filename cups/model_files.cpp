//
// The job's model, its files and the driver's programs.
//
#include "model_files.h"

#include <cups/ppd.h>
#include <unistd.h>

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "kvfiletool.h"
#include "model_readers.h"
#include "ppd_options.h"

#ifndef KV_INSTALL_BINDIR
#define KV_INSTALL_BINDIR "/usr/bin"
#endif

std::optional<QueuePpd> ReadQueuePpd(const char *ppdPath)
{
  if (ppdPath == nullptr || *ppdPath == '\0') {
    std::fputs("ERROR: No PPD file for this queue (PPD is not set)\n", stderr);
    return std::nullopt;
  }
  // The PPD interface is the one CUPS drivers read their attributes with;
  // libcups marks it deprecated in favour of IPP destinations.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ppd_file_t *ppd = ppdOpenFile(ppdPath);
  if (ppd == nullptr) {
    int line = 0;
    const ppd_status_t status = ppdLastError(&line);
    std::fprintf(stderr, "ERROR: The PPD file %s cannot be read: %s on line %d\n", ppdPath,
                 ppdErrorString(status), line);
    return std::nullopt;
  }
  const std::string attribute(kModelAttribute);
  const ppd_attr_t *attr = ppdFindAttr(ppd, attribute.c_str(), nullptr);
  std::optional<std::string> model;
  if (attr != nullptr && attr->value != nullptr)
    model = attr->value;
  // lpadmin -o KVParallelCompression=False rewrites this default in the
  // queue's copy of the PPD.
  const std::string parallel(kParallelCompressionKeyword);
  const ppd_option_t *option = ppdFindOption(ppd, parallel.c_str());
  const bool parallelCompression = option == nullptr || strcasecmp(option->defchoice, "False") != 0;
  ppdClose(ppd);
#pragma GCC diagnostic pop
  if (!model) {
    std::fprintf(stderr, "ERROR: The PPD file %s names no model (*%s)\n", ppdPath,
                 attribute.c_str());
    return std::nullopt;
  }
  if (!IsValidModelName(*model)) {
    std::fprintf(stderr, "ERROR: The PPD file %s names no valid model: \"%s\"\n", ppdPath,
                 model->c_str());
    return std::nullopt;
  }
  return QueuePpd{std::move(*model), parallelCompression};
}

std::optional<ModelFiles> FindModelFiles(const std::string &model)
{
  ModelFiles files{ModelRcFilePath(model), ModelCapabilityFilePath(model),
                   ModelFilePath(model, "paperinf600")};
  for (const std::string *path : {&files.rc, &files.function, &files.paperInf}) {
    if (access(path->c_str(), R_OK) != 0) {
      std::fprintf(stderr, "ERROR: The %s model's file %s cannot be read\n", model.c_str(),
                   path->c_str());
      return std::nullopt;
    }
  }
  return files;
}

std::string ProgramPath(std::string_view program)
{
  const char *dir = std::getenv("KV_BIN_DIR");
  std::string path = dir != nullptr && *dir != '\0' ? dir : KV_INSTALL_BINDIR;
  path += '/';
  path += program;
  return path;
}

std::optional<PixelSize> PaperInfSize(const std::string &paperInf, const std::string &pageSize)
{
  // The filter's own reader, so the page is exactly the size it expects,
  // asked quietly: a size the job falls back from is no error. Only the
  // settings table's page size keys are asked for, as the filter does.
  Param rows[KV_ROW_COUNT];
  RcInfo table = CompiledInSettings(rows);
  if (SetListParam(ROW_PAGE_SIZE, pageSize.c_str(), &table, 0) != 0)
    return std::nullopt;
  const PaperInfRead read = ReadPaperInfEntry(paperInf.c_str(), pageSize);
  if (!read.status.ok())
    return std::nullopt;
  return PixelSize{read.size.pixelWidth, read.size.pixelHeight};
}
