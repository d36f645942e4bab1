program gen_cases
  use, intrinsic :: ieee_arithmetic
  implicit none
  integer(8) :: iv(40)
  real(8) :: dv(40), pinf, ninf, qnan, negz
  character(len=80) :: av(40)
  logical :: lv(40)
  integer :: ios, k
  pinf = ieee_value(1d0, ieee_positive_inf)
  ninf = ieee_value(1d0, ieee_negative_inf)
  qnan = ieee_value(1d0, ieee_quiet_nan)
  negz = sign(0d0, -1d0)
  k = 0
  write(*,'(A,I0)') '@ ', 1
  write(*, '(F8.2)') 1.25000000000000000d-01
  write(*,'(A,I0)') '@ ', 2
  write(*, '(F8.2)') 3.75000000000000000d-01
  write(*,'(A,I0)') '@ ', 3
  write(*, '(F8.2)') 5.00000000000000010d-03
  write(*,'(A,I0)') '@ ', 4
  write(*, '(F8.2)') 1.49999999999999994d-02
  write(*,'(A,I0)') '@ ', 5
  write(*, '(F8.2)') 2.50000000000000014d-02
  write(*,'(A,I0)') '@ ', 6
  write(*, '(F8.2)') -1.00000000000000002d-03
  write(*,'(A,I0)') '@ ', 7
  write(*, '(F8.2)') negz
  write(*,'(A,I0)') '@ ', 8
  write(*, '(F8.2)') 0.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 9
  write(*, '(F8.2)') 1.23456000000000003d+02
  write(*,'(A,I0)') '@ ', 10
  write(*, '(F8.2)') -1.23456000000000003d+02
  write(*,'(A,I0)') '@ ', 11
  write(*, '(F8.2)') 1.00000000000000000d+20
  write(*,'(A,I0)') '@ ', 12
  write(*, '(F8.2)') 9.99950000000000045d+01
  write(*,'(A,I0)') '@ ', 13
  write(*, '(F8.2)') 9.99499999999999922d+00
  write(*,'(A,I0)') '@ ', 14
  write(*, '(F8.2)') -5.00000000000000000d-01
  write(*,'(A,I0)') '@ ', 15
  write(*, '(F8.2)') 1.23456779999999999d+04
  write(*,'(A,I0)') '@ ', 16
  write(*, '(F8.2)') -1.23456700000000001d+03
  write(*,'(A,I0)') '@ ', 17
  write(*, '(F4.0)') 2.50000000000000000d+00
  write(*,'(A,I0)') '@ ', 18
  write(*, '(F4.0)') 3.50000000000000000d+00
  write(*,'(A,I0)') '@ ', 19
  write(*, '(F4.3)') 5.00000000000000000d-01
  write(*,'(A,I0)') '@ ', 20
  write(*, '(F4.3)') -5.00000000000000000d-01
  write(*,'(A,I0)') '@ ', 21
  write(*, '(F5.3)') -5.00000000000000000d-01
  write(*,'(A,I0)') '@ ', 22
  write(*, '(F3.1)') -4.00000000000000008d-02
  write(*,'(A,I0)') '@ ', 23
  write(*, '(F2.1)') 4.00000000000000008d-02
  write(*,'(A,I0)') '@ ', 24
  write(*, '(F2.0)') 4.00000000000000022d-01
  write(*,'(A,I0)') '@ ', 25
  write(*, '(F1.0)') 4.00000000000000022d-01
  write(*,'(A,I0)') '@ ', 26
  write(*, '(F6.0)') -4.00000000000000022d-01
  write(*,'(A,I0)') '@ ', 27
  write(*, '(F0.3)') 5.00000000000000000d-01
  write(*,'(A,I0)') '@ ', 28
  write(*, '(F0.3)') -1.22500000000000000d+01
  write(*,'(A,I0)') '@ ', 29
  write(*, '(F0.0)') 4.00000000000000022d-01
  write(*,'(A,I0)') '@ ', 30
  write(*, '(F10.5)') 3.14159265358979001d+00
  write(*,'(A,I0)') '@ ', 31
  write(*, '(F3.0)') 9.99500000000000000d+02
  write(*,'(A,I0)') '@ ', 32
  write(*, '(F5.1)') 9.99960000000000036d+02
  write(*,'(A,I0)') '@ ', 33
  write(*, '(F25.12)') 1.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 34
  write(*, '(F11.3)') -1.00000000000000006d-09
  write(*,'(A,I0)') '@ ', 35
  write(*, '(F15.8)') 1.50000000000000012d-300
  write(*,'(A,I0)') '@ ', 36
  write(*, '(F11.2)') 1.00000000000000005d+300
  write(*,'(A,I0)') '@ ', 37
  write(*, '(F520.200)') 1.00000000000000005d+300
  write(*,'(A,I0)') '@ ', 38
  write(*, '(E100.80)') 1.00000000000000006d-01
  write(*,'(A,I0)') '@ ', 39
  write(*, '(F10.2)') pinf
  write(*,'(A,I0)') '@ ', 40
  write(*, '(F8.2)') ninf
  write(*,'(A,I0)') '@ ', 41
  write(*, '(F9.2)') ninf
  write(*,'(A,I0)') '@ ', 42
  write(*, '(F4.2)') ninf
  write(*,'(A,I0)') '@ ', 43
  write(*, '(F3.2)') pinf
  write(*,'(A,I0)') '@ ', 44
  write(*, '(F3.2)') ninf
  write(*,'(A,I0)') '@ ', 45
  write(*, '(F2.2)') pinf
  write(*,'(A,I0)') '@ ', 46
  write(*, '(F8.2)') qnan
  write(*,'(A,I0)') '@ ', 47
  write(*, '(F2.2)') qnan
  write(*,'(A,I0)') '@ ', 48
  write(*, '(E12.3)') qnan
  write(*,'(A,I0)') '@ ', 49
  write(*, '(E12.3)') ninf
  write(*,'(A,I0)') '@ ', 50
  write(*, '(G12.3)') pinf
  write(*,'(A,I0)') '@ ', 51
  write(*, '(SP,F8.2)') pinf
  write(*,'(A,I0)') '@ ', 52
  write(*, '(-2PF8.2)') 1.23450000000000000d+03
  write(*,'(A,I0)') '@ ', 53
  write(*, '(2PF8.2)') 1.23449999999999993d+00
  write(*,'(A,I0)') '@ ', 54
  write(*, '(1PF8.2)') 1.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 55
  write(*, '(-3PF8.1)') 1.25040000000000009d+03
  write(*,'(A,I0)') '@ ', 56
  write(*, '(-3PF8.1)') 1.25000000000000000d+03
  write(*,'(A,I0)') '@ ', 57
  write(*, '(-3PF8.1)') 1.35000000000000000d+03
  write(*,'(A,I0)') '@ ', 58
  write(*, '(-4PF8.1)') 9.99990000000000000d+04
  write(*,'(A,I0)') '@ ', 59
  write(*, '(-1P,F6.2,0P,F6.2)') 5.00000000000000000d+00, 5.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 60
  write(*, '(E10.3)') 1.50000000000000000d+00
  write(*,'(A,I0)') '@ ', 61
  write(*, '(E9.3)') 1.50000000000000000d+00
  write(*,'(A,I0)') '@ ', 62
  write(*, '(E8.3)') -1.50000000000000000d+00
  write(*,'(A,I0)') '@ ', 63
  write(*, '(E9.3)') -1.50000000000000000d+00
  write(*,'(A,I0)') '@ ', 64
  write(*, '(E10.3)') -1.50000000000000000d+00
  write(*,'(A,I0)') '@ ', 65
  write(*, '(E12.3)') 1.49999999999999995d+200
  write(*,'(A,I0)') '@ ', 66
  write(*, '(D12.3)') 1.49999999999999997d-200
  write(*,'(A,I0)') '@ ', 67
  write(*, '(E10.3)') 1.00000000000000002d+100
  write(*,'(A,I0)') '@ ', 68
  write(*, '(E10.3)') 0.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 69
  write(*, '(E10.3)') negz
  write(*,'(A,I0)') '@ ', 70
  write(*, '(E12.4E3)') 1.00000000000000008d-05
  write(*,'(A,I0)') '@ ', 71
  write(*, '(E10.3E1)') 1.00000000000000000d+10
  write(*,'(A,I0)') '@ ', 72
  write(*, '(E10.3E1)') 1.00000000000000000d+08
  write(*,'(A,I0)') '@ ', 73
  write(*, '(E12.5)') 9.99999999999996945d-311
  write(*,'(A,I0)') '@ ', 74
  write(*, '(E13.6)') -9.99999949999999949d+00
  write(*,'(A,I0)') '@ ', 75
  write(*, '(E13.6)') 9.99999949000000043d+00
  write(*,'(A,I0)') '@ ', 76
  write(*, '(D20.12)') 3.14159265358979001d+00
  write(*,'(A,I0)') '@ ', 77
  write(*, '(6D20.12)') -2.00000000000000000d+00, 9.99999999999999955d-08
  write(*,'(A,I0)') '@ ', 78
  write(*, '(E15.3E4)') 1.49999999999999992d-123
  write(*,'(A,I0)') '@ ', 79
  write(*, '(D11.3)') 5.00000000000000010d-04
  write(*,'(A,I0)') '@ ', 80
  write(*, '(E11.3)') 5.00000000000000010d-04
  write(*,'(A,I0)') '@ ', 81
  write(*, '(E7.1)') 2.50000000000000000d-01
  write(*,'(A,I0)') '@ ', 82
  write(*, '(E7.1)') 3.49999999999999978d-01
  write(*,'(A,I0)') '@ ', 83
  write(*, '(E11.4)') 1.00000000000000005d+300
  write(*,'(A,I0)') '@ ', 84
  write(*, '(1PE12.3)') 1.50000000000000000d+00
  write(*,'(A,I0)') '@ ', 85
  write(*, '(1PE12.3)') 0.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 86
  write(*, '(0PE10.3)') 9.99959999999999916d+00
  write(*,'(A,I0)') '@ ', 87
  write(*, '(-1PE10.3)') 9.99959999999999916d+00
  write(*,'(A,I0)') '@ ', 88
  write(*, '(2PE10.3)') 9.99959999999999916d+00
  write(*,'(A,I0)') '@ ', 89
  write(*, '(3PE12.3)') 1.23456000000000000d+05
  write(*,'(A,I0)') '@ ', 90
  write(*, '(-2PE12.3)') 1.23450000000000001d-02
  write(*,'(A,I0)') '@ ', 91
  write(*, '(1PD12.3)') -7.00000000000000048d-08
  write(*,'(A,I0)') '@ ', 92
  write(*, '(1PE10.0)') 1.00000000000000000d+10
  write(*,'(A,I0)') '@ ', 93
  write(*, '(SP,1PE12.4)') 6.02214075999999987d+23
  write(*,'(A,I0)') '@ ', 94
  write(*, '(G12.4)') 0.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 95
  write(*, '(G12.4)') 9.99499999999999972d-02
  write(*,'(A,I0)') '@ ', 96
  write(*, '(G12.4)') 9.99489999999999962d-02
  write(*,'(A,I0)') '@ ', 97
  write(*, '(G12.4)') 9.99950000000000000d+03
  write(*,'(A,I0)') '@ ', 98
  write(*, '(G12.4)') 9.99939999999999964d+03
  write(*,'(A,I0)') '@ ', 99
  write(*, '(G12.4)') 1.23450000000000000d+03
  write(*,'(A,I0)') '@ ', 100
  write(*, '(G12.4)') 1.00000000000000006d-01
  write(*,'(A,I0)') '@ ', 101
  write(*, '(G12.4)') -5.00000000000000000d-01
  write(*,'(A,I0)') '@ ', 102
  write(*, '(G10.3)') negz
  write(*,'(A,I0)') '@ ', 103
  write(*, '(G10.3)') 8.99999999999999967d-02
  write(*,'(A,I0)') '@ ', 104
  write(*, '(G10.3)') 9.95000000000000051d-02
  write(*,'(A,I0)') '@ ', 105
  write(*, '(G10.3)') 9.99500000000000000d+02
  write(*,'(A,I0)') '@ ', 106
  write(*, '(G10.3)') 9.98500000000000000d+02
  write(*,'(A,I0)') '@ ', 107
  write(*, '(2PG10.3)') 5.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 108
  write(*, '(2PG10.3)') 5.00000000000000000d+06
  write(*,'(A,I0)') '@ ', 109
  write(*, '(G10.3E1)') 1.23000000000000000d+02
  write(*,'(A,I0)') '@ ', 110
  write(*, '(G12.3E3)') 1.00000000000000001d-50
  write(*,'(A,I0)') '@ ', 111
  write(*, '(G11.4)') 1.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 112
  write(*, '(G7.4)') 1.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 113
  write(*, '(G6.1)') 8.50000000000000000d+00
  write(*,'(A,I0)') '@ ', 114
  write(*, '(G6.1)') 9.50000000000000000d+00
  write(*,'(A,I0)') '@ ', 115
  write(*, '(G6.1)') 9.49999999999999956d-01
  write(*,'(A,I0)') '@ ', 116
  write(*, '(G6.1)') 9.39999999999999947d-01
  write(*,'(A,I0)') '@ ', 117
  write(*, '(G15.7)') 3.14159265358979001d+00
  write(*,'(A,I0)') '@ ', 118
  write(*, '(G15.7)') -1.00000000000000000d+07
  write(*,'(A,I0)') '@ ', 119
  write(*, '(G15.7)') 9.99999940000000037d+06
  write(*,'(A,I0)') '@ ', 120
  write(*, '(G10.3)') 5_8
  write(*,'(A,I0)') '@ ', 121
  write(*, '(G10.3)') 'abc'
  write(*,'(A,I0)') '@ ', 122
  write(*, '(G10.3)') .true.
  write(*,'(A,I0)') '@ ', 123
  write(*, '(G5.0)') -5_8
  write(*,'(A,I0)') '@ ', 124
  write(*, '(I5)') 7_8
  write(*,'(A,I0)') '@ ', 125
  write(*, '(I5.3)') 7_8
  write(*,'(A,I0)') '@ ', 126
  write(*, '(I5.3)') -7_8
  write(*,'(A,I0)') '@ ', 127
  write(*, '(I5.0)') 0_8
  write(*,'(A,I0)') '@ ', 128
  write(*, '(I5.0)') 3_8
  write(*,'(A,I0)') '@ ', 129
  write(*, '(I3)') 1234_8
  write(*,'(A,I0)') '@ ', 130
  write(*, '(I3)') -99_8
  write(*,'(A,I0)') '@ ', 131
  write(*, '(I3)') -100_8
  write(*,'(A,I0)') '@ ', 132
  write(*, '(I0)') -15_8
  write(*,'(A,I0)') '@ ', 133
  write(*, '(I0)') 0_8
  write(*,'(A,I0)') '@ ', 134
  write(*, '(I0.3)') 5_8
  write(*,'(A,I0)') '@ ', 135
  write(*, '(I21)') -9223372036854775807_8
  write(*,'(A,I0)') '@ ', 136
  write(*, '(I2)') 0_8
  write(*,'(A,I0)') '@ ', 137
  write(*, '(SP,I5,SS,I5,S,I5)') 3_8, 3_8, 3_8
  write(*,'(A,I0)') '@ ', 138
  write(*, '(A)') 'hello world'
  write(*,'(A,I0)') '@ ', 139
  write(*, '(A3)') 'hello'
  write(*,'(A,I0)') '@ ', 140
  write(*, '(A8)') 'hi'
  write(*,'(A,I0)') '@ ', 141
  write(*, '(A8,A2)') 'abcdefgh', 'xyz'
  write(*,'(A,I0)') '@ ', 142
  write(*, '(2A)') 'ab', 'cd'
  write(*,'(A,I0)') '@ ', 143
  write(*, '(L1,L3,2L2)') .true., .false., .true., .false.
  write(*,'(A,I0)') '@ ', 144
  write(*, '(A,5X)') 'ab'
  write(*,'(A,I0)') '@ ', 145
  write(*, '(''['',A,5X,'']'')') 'ab'
  write(*,'(A,I0)') '@ ', 146
  write(*, '(3X,I2,2X,I2)') 1_8, 2_8
  write(*,'(A,I0)') '@ ', 147
  write(*, '(T10,A,T2,A)') 'x', 'y'
  write(*,'(A,I0)') '@ ', 148
  write(*, '(A,TL2,A)') 'abcd', 'XY'
  write(*,'(A,I0)') '@ ', 149
  write(*, '(A,TR3,A)') 'a', 'b'
  write(*,'(A,I0)') '@ ', 150
  write(*, '(T5,A,TL10,A)') '5', '1'
  write(*,'(A,I0)') '@ ', 151
  write(*, '(A,T3,''xyz'')') 'abcdef'
  write(*,'(A,I0)') '@ ', 152
  write(*, '(1H ,A8,10F11.2)') 'LABEL', 1.00000000000000000d+00, -2.50000000000000000d+00, 1.00000000000000000d+06, 5.00000000000000010d-03
  write(*,'(A,I0)') '@ ', 153
  write(*, '(1H1,''title'')') 
  write(*,'(A,I0)') '@ ', 154
  write(*, '(5Habc''d,''it''''s'',"q""q")') 
  write(*,'(A,I0)') '@ ', 155
  write(*, '(''a'',2HBC,''d'')') 
  write(*,'(A,I0)') '@ ', 156
  write(*, '(1H0,I3)') 4_8
  write(*,'(A,I0)') '@ ', 157
  write(*, '(T7,''|'',I6,T20,''|'',F25.12,T47,''|'',F19.12,T68,''|'',I3,T74,''|'')') 12_8, -3.25000000000000000d+00, 1.00000000000000006d-01, 7_8
  write(*,'(A,I0)') '@ ', 158
  write(*, '(T7,''|'',I6,T20,''|'',F25.12,T47,''|'',T68,''|'')') 3_8, 2.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 159
  write(*, '(15X,T16,A15,T31,A15,T46,A15,T61,A15)') 'one', 'two', 'three', 'four'
  write(*,'(A,I0)') '@ ', 160
  write(*, '(1X,A12,2X,T16,4F15.8)') 'name', 1.00000000000000000d+00, 2.00000000000000000d+00, 3.00000000000000000d+00, 4.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 161
  write(*, '(27X,8F8.3)') 1.00000000000000000d+00, -1.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 162
  write(*, '(1X,A,2F9.3,6F8.3)') 'x', 1.00000000000000000d+00, 2.00000000000000000d+00, 3.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 163
  write(*, '(/,31X,A,2(I2,''/''),I4)') ' DATE: ', 3_8, 7_8, 2024_8
  write(*,'(A,I0)') '@ ', 164
  write(*, '(33X,A,I2,'':0'',I1,/)') ' TIME: ', 9_8, 5_8
  write(*,'(A,I0)') '@ ', 165
  write(*, '(33X,A,I2,'':'',I2,/)') ' TIME: ', 14_8, 25_8
  write(*,'(A,I0)') '@ ', 166
  write(*, '(I3,/)') 1_8
  write(*,'(A,I0)') '@ ', 167
  write(*, '(/)') 
  write(*,'(A,I0)') '@ ', 168
  write(*, '(2/)') 
  write(*,'(A,I0)') '@ ', 169
  write(*, '(I3)') 
  write(*,'(A,I0)') '@ ', 170
  write(*, '(''abc'',I3,''def'')') 
  write(*,'(A,I0)') '@ ', 171
  write(*, '()') 
  write(*,'(A,I0)') '@ ', 172
  write(*, '(3I3)') 1_8, 2_8, 3_8, 4_8, 5_8, 6_8, 7_8
  write(*,'(A,I0)') '@ ', 173
  write(*, '(I3,''x'')') 1_8, 2_8, 3_8
  write(*,'(A,I0)') '@ ', 174
  write(*, '(I2,2(I3,''a''))') 1_8, 2_8, 3_8, 4_8, 5_8, 6_8
  write(*,'(A,I0)') '@ ', 175
  write(*, '(''h'',I2,(I3,''r''))') 1_8, 2_8, 3_8, 4_8
  write(*,'(A,I0)') '@ ', 176
  write(*, '(I1,2(I2,3(I3)),''e'')') 1_8, 2_8, 3_8, 4_8, 5_8, 6_8, 7_8, 8_8, 9_8, 10_8
  write(*,'(A,I0)') '@ ', 177
  write(*, '(2(I2,''-''),(I3,''r''),I2)') 1_8, 2_8, 3_8, 4_8, 5_8, 6_8, 7_8, 8_8
  write(*,'(A,I0)') '@ ', 178
  write(*, '(3(I2,:,'',''))') 1_8, 2_8
  write(*,'(A,I0)') '@ ', 179
  write(*, '(3(I2,'',''))') 1_8, 2_8
  write(*,'(A,I0)') '@ ', 180
  write(*, '(I2,:,'' end'')') 1_8
  write(*,'(A,I0)') '@ ', 181
  write(*, '(I2,'' end'')') 1_8
  write(*,'(A,I0)') '@ ', 182
  write(*, '(1P,2E12.3,(F8.2))') 1.00000000000000000d+00, 2.00000000000000000d+00, 3.00000000000000000d+00, 4.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 183
  write(*, '(SP,I3,(I3))') 1_8, 2_8, 3_8
  write(*,'(A,I0)') '@ ', 184
  write(*, '(4x,2a, 3f8.1,a,f8.1)') 'ab', 'cd', 1.00000000000000000d+00, 2.00000000000000000d+00, 3.00000000000000000d+00, '  |', 6.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 185
  write(*, '(4x,2a, 2I8  ,a,I8  )') 'ab', 'cd', 1_8, 2_8, '  |', 3_8
  write(*,'(A,I0)') '@ ', 186
  write(*, '(  5F 8. 2)') 1.00000000000000000d+00, 2.50000000000000000d+00
  write(*,'(A,I0)') '@ ', 187
  write(*, '(10F11.2)') 0.00000000000000000d+00, 1.25000000000000000d+00, 2.50000000000000000d+00, 3.75000000000000000d+00, 5.00000000000000000d+00, 6.25000000000000000d+00, 7.50000000000000000d+00, 8.75000000000000000d+00, 1.00000000000000000d+01, 1.12500000000000000d+01, 1.25000000000000000d+01, 1.37500000000000000d+01
  write(*,'(A,I0)') '@ ', 188
  write(*, '(1H ,8X,10F11.3)') 6.25000000000000000d-02
  write(*,'(A,I0)') '@ ', 189
  write(*, '(i3,f6.2,e10.3,a,l2)') 1_8, 2.00000000000000000d+00, 3.00000000000000000d+00, 'x', .false.
  write(*,'(A,I0)') '@ ', 190
  write(*, '(A,4F12.3)') 'abc', 1.00000000000000000d+00, 2.00000000000000000d+00, 3.00000000000000000d+00, 4.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 191
  write(*, '(F11.3,D11.3)') 1.00000000000000000d+00, 1.00000000000000000d+00
  write(*,'(A,I0)') '@ ', 192
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '   42'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(I5)', iostat=ios) iv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 193
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '4 2  '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(I5)', iostat=ios) iv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 194
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '     '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(I5)', iostat=ios) iv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 195
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '-  17'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(I5)', iostat=ios) iv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 196
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '12'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(I3)', iostat=ios) iv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 197
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1x2'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(I3)', iostat=ios) iv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 198
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '4 2  '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(BZ,I5)', iostat=ios) iv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 199
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '  1  2'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(2I3)', iostat=ios) iv(1), iv(2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
      write(*,'(A,I0)') 'i ', iv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 200
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '-9223372036854775808'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(I20)', iostat=ios) iv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 201
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '    1234'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(F8.3)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 202
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '  12.34 '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(F8.3)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 203
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '        '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(F8.3)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 204
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1.5E2   '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(F8.3)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 205
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '15E2    '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(F8.3)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 206
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1.5D-2  '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(F8.3)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 207
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1.5-2   '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(F8.3)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 208
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = ' - 1 2 .5'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(F8.3)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 209
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1 2 3'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(F8.0)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 210
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1 2     '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(BZ,F8.3)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 211
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '  0.1234E+02'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(E12.4)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 212
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '       12345'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(E12.4)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 213
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '  1.5D+300  '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(D12.4)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 214
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '  3.25      '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(G12.4)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 215
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '    1234'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(2PF8.2)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 216
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '   12.34'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(2PF8.2)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 217
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1.5E1   '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(2PF8.2)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 218
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '     12345'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(-1PE10.2)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 219
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = 'abc'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(F8.3)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 220
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1.2.3'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(F8.3)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 221
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '   1E'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(F5.1)', iostat=ios) dv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 222
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = 'hello world'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(A5)', iostat=ios) av(1)(1:5)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A)') 'a [' // av(1)(1:5) // ']'
    end if
  end block
  write(*,'(A,I0)') '@ ', 223
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = 'hi'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(A5)', iostat=ios) av(1)(1:5)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A)') 'a [' // av(1)(1:5) // ']'
    end if
  end block
  write(*,'(A,I0)') '@ ', 224
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = 'abcdef'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(2A3)', iostat=ios) av(1)(1:3), av(2)(1:3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A)') 'a [' // av(1)(1:3) // ']'
      write(*,'(A)') 'a [' // av(2)(1:3) // ']'
    end if
  end block
  write(*,'(A,I0)') '@ ', 225
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '  T'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(L3)', iostat=ios) lv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,L1)') 'l ', lv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 226
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '.fals'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(L5)', iostat=ios) lv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,L1)') 'l ', lv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 227
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = 'tF'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(2L2)', iostat=ios) lv(1), lv(2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,L1)') 'l ', lv(1)
      write(*,'(A,L1)') 'l ', lv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 228
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '  x'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(L3)', iostat=ios) lv(1)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,L1)') 'l ', lv(1)
    end if
  end block
  write(*,'(A,I0)') '@ ', 229
  block
    character(len=80) :: rec(2)
    rec = ' '
    rec(1) = '  1'
    rec(2) = '  2'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(I3,/,I3)', iostat=ios) iv(1), iv(2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
      write(*,'(A,I0)') 'i ', iv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 230
  block
    character(len=80) :: rec(3)
    rec = ' '
    rec(1) = '  1'
    rec(2) = '  2'
    rec(3) = '  3'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(I3)', iostat=ios) iv(1), iv(2), iv(3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
      write(*,'(A,I0)') 'i ', iv(2)
      write(*,'(A,I0)') 'i ', iv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 231
  block
    character(len=80) :: rec(2)
    rec = ' '
    rec(1) = '1 2 '
    rec(2) = '3  '
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(2(I2,1X))', iostat=ios) iv(1), iv(2), iv(3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
      write(*,'(A,I0)') 'i ', iv(2)
      write(*,'(A,I0)') 'i ', iv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 232
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = 'ab912cde3'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(T4,I2,TL3,I1,TR5,I1)', iostat=ios) iv(1), iv(2), iv(3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
      write(*,'(A,I0)') 'i ', iv(2)
      write(*,'(A,I0)') 'i ', iv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 233
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = 'xxx 12.5yyzz'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(3X,F5.1,2X,A2)', iostat=ios) dv(1), av(2)(1:2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A)') 'a [' // av(2)(1:2) // ']'
    end if
  end block
  write(*,'(A,I0)') '@ ', 234
  block
    character(len=80) :: rec(0)
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(I3)', iostat=ios) iv(1), iv(2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
      write(*,'(A,I0)') 'i ', iv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 235
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '  1'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(I3)', iostat=ios) iv(1), iv(2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
      write(*,'(A,I0)') 'i ', iv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 236
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1.0'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(F10.2,I3)', iostat=ios) dv(1), iv(2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,I0)') 'i ', iv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 237
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '   12  125 ab T'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(G5.0,G5.1,G3.0,G2.0)', iostat=ios) iv(1), dv(2), av(3)(1:3), lv(4)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A)') 'a [' // av(3)(1:3) // ']'
      write(*,'(A,L1)') 'l ', lv(4)
    end if
  end block
  write(*,'(A,I0)') '@ ', 238
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '  7  8'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(I3,I3)', iostat=ios) dv(1), iv(2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,I0)') 'i ', iv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 239
  block
    character(len=80) :: rec(2)
    rec = ' '
    rec(1) = '    1.00    2.00'
    rec(2) = '    3.00'
    iv = -7; dv = -7d0; av = '?'; lv = .false.
    read(rec, '(5F8.2)', iostat=ios) dv(1), dv(2), dv(3), dv(4), dv(5)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
      write(*,'(A,ES26.17E3)') 'd ', dv(4)
      write(*,'(A,ES26.17E3)') 'd ', dv(5)
    end if
  end block
  write(*,'(A,I0)') '@ ', 240
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1.5 2.5 3.5'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 241
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1.5,2.5,3.5'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 242
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1.5 , 2.5,   3.5'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 243
  block
    character(len=80) :: rec(3)
    rec = ' '
    rec(1) = '1.5'
    rec(2) = '2.5'
    rec(3) = '3.5'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 244
  block
    character(len=80) :: rec(3)
    rec = ' '
    rec(1) = '1 2'
    rec(2) = ''
    rec(3) = '3 4'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 4)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
      write(*,'(A,ES26.17E3)') 'd ', dv(4)
    end if
  end block
  write(*,'(A,I0)') '@ ', 245
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '3*7.5 1'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 4)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
      write(*,'(A,ES26.17E3)') 'd ', dv(4)
    end if
  end block
  write(*,'(A,I0)') '@ ', 246
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '2*,9 8'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 4)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
      write(*,'(A,ES26.17E3)') 'd ', dv(4)
    end if
  end block
  write(*,'(A,I0)') '@ ', 247
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1,,3,4'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 4)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
      write(*,'(A,ES26.17E3)') 'd ', dv(4)
    end if
  end block
  write(*,'(A,I0)') '@ ', 248
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = ',2 3 4'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 4)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
      write(*,'(A,ES26.17E3)') 'd ', dv(4)
    end if
  end block
  write(*,'(A,I0)') '@ ', 249
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1 2 /'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 4)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
      write(*,'(A,ES26.17E3)') 'd ', dv(4)
    end if
  end block
  write(*,'(A,I0)') '@ ', 250
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1 2/ 3 4'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 4)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
      write(*,'(A,ES26.17E3)') 'd ', dv(4)
    end if
  end block
  write(*,'(A,I0)') '@ ', 251
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1,2,/'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 252
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1.5D2 -2.5d-1 3E1'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 253
  block
    character(len=80) :: rec(3)
    rec = ' '
    rec(1) = '1,'
    rec(2) = '2,'
    rec(3) = '3'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 254
  block
    character(len=80) :: rec(4)
    rec = ' '
    rec(1) = '1'
    rec(2) = ''
    rec(3) = ''
    rec(4) = '2 3'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 255
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1 2 3 4'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 256
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1 2'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 257
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1 abc'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 258
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '.5 -.25'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 259
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '+7 -0'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 260
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1.5+2 2*0.5'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 261
  block
    character(len=80) :: rec(3)
    rec = ' '
    rec(1) = '1,'
    rec(2) = ''
    rec(3) = '3,4'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
      write(*,'(A,ES26.17E3)') 'd ', dv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 262
  block
    character(len=80) :: rec(2)
    rec = ' '
    rec(1) = '1,'
    rec(2) = ',2'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 263
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1'//char(9)//'2'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (dv(k), k = 1, 2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,ES26.17E3)') 'd ', dv(1)
      write(*,'(A,ES26.17E3)') 'd ', dv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 264
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1 2 3'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (iv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
      write(*,'(A,I0)') 'i ', iv(2)
      write(*,'(A,I0)') 'i ', iv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 265
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '-4,2*9'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (iv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
      write(*,'(A,I0)') 'i ', iv(2)
      write(*,'(A,I0)') 'i ', iv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 266
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1 2.5 3'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (iv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
      write(*,'(A,I0)') 'i ', iv(2)
      write(*,'(A,I0)') 'i ', iv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 267
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1 /'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (iv(k), k = 1, 3)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
      write(*,'(A,I0)') 'i ', iv(2)
      write(*,'(A,I0)') 'i ', iv(3)
    end if
  end block
  write(*,'(A,I0)') '@ ', 268
  block
    character(len=80) :: rec(1)
    rec = ' '
    rec(1) = '1,,'
    iv = -7; dv = -7d0
    read(rec, *, iostat=ios) (iv(k), k = 1, 2)
    if (ios < 0) then
      write(*,'(A)') 'EOF'
    else if (ios > 0) then
      write(*,'(A)') 'ERR'
    else
      write(*,'(A,I0)') 'i ', iv(1)
      write(*,'(A,I0)') 'i ', iv(2)
    end if
  end block
  write(*,'(A,I0)') '@ ', 269
  write(*, '(F6.3,F7.3,F5.1,F4.1,F3.0,F6.2)') 9.99949999999999939d+00, -9.99959999999999916d+00, -4.00000000000000008d-02, 9.99599999999999937d+01, 5.00000000000000000d-01, negz
  write(*,'(A,I0)') '@ ', 270
  write(*, '(E10.3,E11.3,E9.2,1PE11.3,E12.4E3)') 9.99949999999999939d+00, -9.99959999999999916d+00, 0.00000000000000000d+00, 9.99951000000000008d-04, 1.00000000000000005d-101
  write(*,'(A,I0)') '@ ', 271
  write(*, '(F12.4,F12.4,E12.4,E12.4,1PE12.4)') 1.00005000000000011d+00, 2.67500001000000021d+00, 4.50359962737049550d+15, 9.99950000000000006d-01, 9.99995000000000012d+00
  write(*,'(A,I0)') '@ ', 272
  write(*, '(F25.2,E12.5,E12.5,F10.3,E10.3)') 9.00719925474099200d+15, 9.99999999999999916d+22, 4.94065645841246544d-324, -1.00000000000000003d-300, 1.79769313486231571d+308
end program gen_cases
