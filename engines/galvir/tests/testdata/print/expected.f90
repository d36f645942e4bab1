! Writes the expected report lines of the matrix printer for a 3 x 3 correlation matrix
! (narrow print, 3 decimals) and of its general-form kind, with the same Fortran formats.
! Build and run: gfortran -o expected expected.f90 && ./expected > expected.txt
program expected
  implicit none
  character(len=8) :: lab(3) = (/ '   ALPHA', '    BETA', '   GAMMA' /)
  double precision :: a(6) = (/ 1.0d0, 0.5d0, 1.0d0, -0.25d0, 0.125d0, 1.0d0 /)
  double precision :: g(6) = (/ 1.0d0, 1.234d-6, 2.5d0, 12345.678d0, -0.05d0, 0.1d0 /)
  integer :: i, j
  write (*, '(A)') 'KIND 0'
  write (*, '(A)') ''
  write (*, '(A)') ' Correlation Matrix'
  write (*, '(A)') ' '
  write (*, '(9X,3(3X,A8))') (lab(j), j = 1, 3)
  write (*, '(9X,3(3X,A8))') ('--------', j = 1, 3)
  do i = 1, 3
    write (*, '(1H ,A8,10F11.3)') lab(i), (a(i*(i-1)/2 + j), j = 1, i)
  end do
  write (*, '(A)') 'KIND 13'
  write (*, '(A)') ' '
  write (*, '(A)') ''
  write (*, '(A)') ' Asymptotic Covariance Matrix of Correlations'
  write (*, '(A)') ''
  write (*, '(9X,3(3X,A8))') (lab(j), j = 1, 3)
  write (*, '(9X,3(3X,A8))') ('--------', j = 1, 3)
  do i = 1, 3
    write (*, '(1H ,A8,10G11.4)') lab(i), (g(i*(i-1)/2 + j), j = 1, i)
  end do
  write (*, '(A)') 'MEANS FILE'
  write (*, '(3G25.17)') (a(j), j = 1, 6), 3.5d0
end program expected
