function build_with_mex(outdir, varargin)
%BUILD_WITH_MEX  Builds the Vantorel modules with the host's own mex, without CMake.
%   build_with_mex()
%   build_with_mex(outdir)
%   build_with_mex(outdir, 'fftwInclude', dir, 'fftwLib', dir)
%
%   Compiles the C++ core and the three entry points (Vantorel,
%   VantorelScore, VantorelSignificance) with MATLAB's mex, or in Octave
%   with mkoctfile --mex, and copies the help files and the .m helpers
%   beside the modules, so that addpath(outdir) is all that is left.
%   Call it with mex/ as the current folder (or on the path): the sources
%   are found from this file's place.
%
%   Inputs
%     outdir    Where the modules go; default: the folder build-mex at the
%               top of the source tree (beside mex/). Object files go to
%               its obj subfolder.
%   Options (name-value pairs)
%     'fftwInclude'  The folder holding fftw3.h, when the compiler does not
%                    find it by itself (Windows, Homebrew, a module system).
%     'fftwLib'      The folder holding the FFTW library (libfftw3.so,
%                    libfftw3.dylib, or libfftw3-3.lib on Windows).
%
%   What it needs
%     A C++17 compiler that the host's mex is set up for (mex -setup C++)
%     and FFTW 3 in double precision (Debian/Ubuntu: libfftw3-dev; macOS:
%     brew install fftw; Windows: the FFTW DLLs with their import library
%     made by lib /def:libfftw3-3.def). The FFTW run-time library must
%     also be found when the module loads (LD_LIBRARY_PATH, the system's
%     library folders, or beside the module on Windows).
%
%   The flags are those of the CMake build: C++17 and no fused multiply-add
%   (-ffp-contract=off with GCC and Clang, /fp:precise with MSVC), so that
%   the scores come out with the same bits. The MATLAB branch has not been
%   run by the project's tests (no MATLAB there); the Octave branch is.
%
%   Example
%     build_with_mex(fullfile(tempdir, 'vantorel-mex'));
%     addpath(fullfile(tempdir, 'vantorel-mex'));
%     r = VantorelScore(1000, 3000, {0:25:2999}, 4, 100);
%
%   See also Vantorel, VantorelScore, VantorelSignificance.
  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  if nargin < 1 || isempty(outdir)
    outdir = fullfile(root, 'build-mex');
  end
  if mod(numel(varargin), 2) ~= 0
    error('vantorel:build', 'build_with_mex: expected (outdir) and name-value pairs; see help build_with_mex');
  end
  fftwInclude = '';
  fftwLib = '';
  for i = 1:2:numel(varargin)
    name = varargin{i};
    value = varargin{i + 1};
    if ~ischar(name) || ~ischar(value)
      error('vantorel:build', 'build_with_mex: option names and values must be text');
    end
    switch lower(name)
      case 'fftwinclude'
        fftwInclude = value;
      case 'fftwlib'
        fftwLib = value;
      otherwise
        error('vantorel:build', 'build_with_mex: unknown option ''%s''; the options are ''fftwInclude'' and ''fftwLib''', name);
    end
  end

  if ~exist(fullfile(root, 'scoring'), 'dir') || ~exist(fullfile(root, 'signal'), 'dir')
    error('vantorel:build', 'build_with_mex: the sources are not beside this file (expected %s and %s); run the build_with_mex.m of the source tree, not a copy', ...
          fullfile(root, 'signal'), fullfile(root, 'scoring'));
  end
  % Each entry point and the name it is called by, as in mex/CMakeLists.txt.
  entries = {'vantorel_mex.cpp', 'Vantorel'; ...
             'vantorel_significance_mex.cpp', 'VantorelSignificance'; ...
             'vantorel_score_mex.cpp', 'VantorelScore'; ...
             'vantorel_verdict_mex.cpp', 'vantorel_verdict'; ...
             'vantorel_band_summary_mex.cpp', 'vantorel_band_summary'; ...
             'vantorel_bands_mex.cpp', 'vantorel_bands'};
  % Every other source: the core (signal, scoring) and the conversions
  % the entry points share.
  shared = {};
  for folder = {'signal', 'scoring', 'frontend', 'mex'}
    found = dir(fullfile(root, folder{1}, '*.cpp'));
    for k = 1:numel(found)
      if ~any(strcmp(found(k).name, entries(:, 1)))
        shared{end + 1} = fullfile(root, folder{1}, found(k).name); %#ok<AGROW>
      end
    end
  end

  objdir = fullfile(outdir, 'obj');
  if ~exist(objdir, 'dir')
    mkdir(objdir);
  end
  include = {['-I' root]};
  if ~isempty(fftwInclude)
    include{end + 1} = ['-I' fftwInclude];
  end
  link = {};
  if ~isempty(fftwLib)
    link{end + 1} = ['-L' fftwLib];
  end
  inOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  if inOctave
    suffix = '.o';
    link{end + 1} = '-lfftw3';
    % mkoctfile takes the compiler's flags from the environment: set for
    % this build, then put back as they were.
    cxxflags = getenv('CXXFLAGS');
    setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' -std=c++17 -ffp-contract=off']);
    if isempty(cxxflags)
      restore = onCleanup(@() unsetenv('CXXFLAGS'));
    else
      restore = onCleanup(@() setenv('CXXFLAGS', cxxflags));
    end
  elseif ispc
    % libut: utIsInterruptPending, how the modules see Ctrl-C in MATLAB.
    suffix = '.obj';
    link = [link, {'-llibfftw3-3', '-llibut'}];
    flags = {'-O', 'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
  else
    suffix = '.o';
    link = [link, {'-lfftw3', '-lut'}];
    flags = {'-O', 'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off'};
  end

  % mex/version_text.h from its template and the project's VERSION, as the
  % CMake build writes it: the version the modules' structs carry.
  version = strtrim(fileread(fullfile(root, 'VERSION')));
  version = strtrim(strtok(version, sprintf('\n')));
  generated = fullfile(objdir, 'generated');
  if ~exist(fullfile(generated, 'mex'), 'dir')
    mkdir(fullfile(generated, 'mex'));
  end
  header = fileread(fullfile(here, 'version_text.h.in'));
  out = fopen(fullfile(generated, 'mex', 'version_text.h'), 'w');
  fwrite(out, strrep(header, '@VANTOREL_VERSION@', version));
  fclose(out);
  include{end + 1} = ['-I' generated];

  objects = cell(1, numel(shared));
  for k = 1:numel(shared)
    [~, base] = fileparts(shared{k});
    [~, folder] = fileparts(fileparts(shared{k}));
    objects{k} = fullfile(objdir, [folder '_' base suffix]);
    fprintf('build_with_mex: compiling %s\n', shared{k});
    if inOctave
      run_mkoctfile([{'--mex', '-c'}, include, {shared{k}, '-o', objects{k}}]);
    else
      % mex -c names the object after the source: each is moved to a name
      % that keeps apart sources of the same name in different folders.
      mex(flags{:}, include{:}, '-c', shared{k}, '-outdir', objdir);
      movefile(fullfile(objdir, [base suffix]), objects{k});
    end
  end
  for k = 1:size(entries, 1)
    source = fullfile(here, entries{k, 1});
    fprintf('build_with_mex: building %s\n', entries{k, 2});
    if inOctave
      run_mkoctfile([{'--mex', '-DVANTOREL_OCTAVE_MEX'}, include, {source}, objects, link, ...
                     {'-o', fullfile(outdir, [entries{k, 2} '.mex'])}]);
    else
      mex(flags{:}, include{:}, source, objects{:}, link{:}, '-output', entries{k, 2}, '-outdir', outdir);
    end
  end
  % The help files and the helpers beside the modules: every .m file of
  % this folder but this script.
  helpers = dir(fullfile(here, '*.m'));
  for name = {helpers.name}
    if strcmp(name{1}, 'build_with_mex.m')
      continue;
    end
    copyfile(fullfile(here, name{1}), fullfile(outdir, name{1}));
  end
  % vantorel_version from its template and the same version.
  template = fileread(fullfile(here, 'vantorel_version.m.in'));
  out = fopen(fullfile(outdir, 'vantorel_version.m'), 'w');
  fwrite(out, strrep(template, '@VANTOREL_VERSION@', version));
  fclose(out);
  fprintf('build_with_mex: done; addpath(''%s'')\n', outdir);
end

function run_mkoctfile(arguments)
  [output, status] = mkoctfile(arguments{:});
  if status ~= 0
    error('vantorel:build', 'build_with_mex: mkoctfile %s failed:\n%s', strjoin(arguments, ' '), output);
  end
end
