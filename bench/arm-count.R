# Called by bench/arm-count.sh: LOG DISASSEMBLY PAIRS MCPU. Cycles per pair
# of the portable engine on an ARM core model, counted without an ARM
# machine: qemu's log (-d in_asm,exec,nochain) gives each translated block
# of the program and how often it ran; llvm-mca gives each block's cycles
# per run on the core's scheduling model (the block run back to back, its
# steady-state throughput). The sum over the engine's blocks of runs times
# cycles, over the call's pairs, is the count; it ignores overlap across
# blocks and cache misses, so it compares builds, it does not predict time.
args <- commandArgs(trailingOnly = TRUE)
log <- readLines(args[1])
dis <- readLines(args[2])
pairs <- as.numeric(args[3])
mcpu <- args[4]

# the disassembly: address -> instruction, and the function of each address
fn_line <- grep("^[0-9a-f]+ <.*>:$", dis)
fn_addr <- strtoi(sub(" .*", "", dis[fn_line]), 16L)
fn_name <- sub("^[0-9a-f]+ <(.*)>:$", "\\1", dis[fn_line])
ins <- grep("^ *[0-9a-f]+:\\s", dis, value = TRUE)
ins_addr <- strtoi(sub("^ *([0-9a-f]+):.*", "\\1", ins), 16L)
ins_text <- sub("^ *[0-9a-f]+:\\s+", "", ins)
ins_text <- gsub("\t", " ", ins_text)
ins_text <- sub(" *//.*$", "", ins_text)
ins_text <- sub(" *<.*>$", "", ins_text)  # branch targets' names
names(ins_text) <- ins_addr

# the translated blocks (the last translation of each start address) and
# their runs
starts <- grep("^IN:", log)
block_addr <- list()
for (s in starts) {
  e <- s + 1
  while (e <= length(log) && grepl("^0x[0-9a-f]+:", log[e])) e <- e + 1
  a <- strtoi(sub("^0x([0-9a-f]+):.*", "\\1", log[(s + 1):(e - 1)]), 16L)
  block_addr[[as.character(a[1])]] <- a
}
runs <- table(strtoi(sub("^Trace [0-9]+: 0x[0-9a-f]+ \\[[0-9a-f]+/([0-9a-f]+)/.*", "\\1",
                          grep("^Trace ", log, value = TRUE)), 16L))

short_name <- function(f) {
  f <- gsub("(anonymous namespace)::", "", f, fixed = TRUE)
  repeat {
    g <- gsub("<[^<>]*>", "", f)
    if (g == f) break
    f <- g
  }
  sub("^tarvix_portable::", "", sub("\\(.*", "", f))
}
engine_fn <- function(a) {
  i <- findInterval(a, fn_addr)
  if (i == 0) "" else fn_name[i]
}
mca_cycles <- function(text) {
  asm <- tempfile(fileext = ".s")
  # branches to the block's own label: llvm-mca does not follow them
  text <- sub("^(b|b\\.[a-z]+|cbz|cbnz|tbz|tbnz|bl|blr|br|ret)( .*)?$", "nop", text)
  writeLines(c(".text", text), asm)
  out <- system2(Sys.getenv("MCA", "llvm-mca"), c("-mtriple=aarch64-linux-gnu", paste0("-mcpu=", mcpu), "-iterations=200", asm),
                 stdout = TRUE, stderr = TRUE)
  total <- as.numeric(sub(".*: *", "", grep("^Total Cycles:", out, value = TRUE)))
  if (length(total) != 1) stop("llvm-mca: ", paste(out, collapse = "\n"))
  total / 200
}

total <- 0
by_fn <- list()
blocks <- data.frame(start = character(), fn = character(), runs = numeric(), per_run = numeric(),
                     size = integer())
for (pc in names(runs)) {
  a <- block_addr[[pc]]
  if (is.null(a)) next
  f <- engine_fn(as.numeric(pc))
  if (!grepl("tarvix_portable", f, fixed = TRUE)) next
  text <- ins_text[as.character(a)]
  if (anyNA(text)) next
  c1 <- mca_cycles(text)
  cyc <- c1 * as.numeric(runs[[pc]])
  total <- total + cyc
  blocks[nrow(blocks) + 1, ] <- list(sprintf("%x", as.numeric(pc)), f, as.numeric(runs[[pc]]), c1, length(a))
  key <- short_name(f)
  by_fn[[key]] <- (if (is.null(by_fn[[key]])) 0 else by_fn[[key]]) + cyc
}
cat(sprintf("%.1f cycles per pair (%s model)\n", total / pairs, mcpu))
for (k in names(by_fn)) cat(sprintf("  %-40s %.1f\n", k, by_fn[[k]] / pairs))
blocks$per_pair <- blocks$runs * blocks$per_run / pairs
blocks <- blocks[order(-blocks$per_pair), ]
cat("the blocks that take the most, cycles per pair:\n")
for (i in seq_len(min(8, nrow(blocks)))) {
  b <- blocks[i, ]
  cat(sprintf("  %s: %5.1f (%d instructions, %.0f runs of %.1f cycles) in %s\n", b$start, b$per_pair, b$size,
              b$runs, b$per_run, short_name(b$fn)))
}
