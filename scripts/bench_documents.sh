# The end-to-end benchmarks' documents as PDF, one page each, made once into
# $out: the text and the colour graphics page of scripts/testpage.ps, and a
# 150-dpi photograph placed on the page by cups-filters' imagetopdf. Sourced
# by bench_cups.sh and bench_app.sh (not run by itself); needs $build's
# bench_tool and $filters.
if [ ! -s "$out/photo.pdf" ]; then
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dFirstPage=1 -dLastPage=1 \
    -sOutputFile="$out/text.pdf" scripts/testpage.ps
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dFirstPage=2 -dLastPage=2 \
    -sOutputFile="$out/graphics.pdf" scripts/testpage.ps
  "$build/bench_tool" photo "$out/photo-150.ppm" 1240 1754
  "$filters/imagetopdf" 1 bench bench 1 "fit-to-page" "$out/photo-150.ppm" >"$out/photo.pdf" 2>/dev/null
fi
